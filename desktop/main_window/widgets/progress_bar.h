// The thin painted progress bar of the current production step, with a busy mode
// (range 0..0) in which a stripe glides back and forth.
#pragma once

#include <QProgressBar>

class QTimer;

namespace vantoro::main_window {

class TaskProgressBar : public QProgressBar {
    Q_OBJECT
public:
    explicit TaskProgressBar(QWidget* parent = nullptr);

    // The toolkit's range setter followed by a sync of the repaint clock. Callers switch
    // between busy (0, 0) and determinate mode only through this.
    void setRange(int minimum, int maximum);

    // True while the repaint clock runs (busy and visible).
    bool busy_clock_running() const;

    // Where the busy stripe's left edge lies for a track `track_width` wide at monotonic
    // time `seconds`: slow near the ends, fastest in the middle, 2 s per round trip.
    static double busy_stripe_left(double track_width, double seconds);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void _sync_busy_clock();
    QTimer* _busy_clock;
};

}  // namespace vantoro::main_window
