// A bare Qt translation unit: the yardstick a rebuild is compared with
// (bench/rebuild.sh compiles it with the build's own flags).
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

QWidget* bare_qt_window() {
    auto* window = new QWidget;
    auto* layout = new QVBoxLayout(window);
    layout->addWidget(new QLabel(QStringLiteral("Vantoro")));
    return window;
}
