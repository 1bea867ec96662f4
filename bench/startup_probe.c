/* Starts a program and reports, in milliseconds, when the X server maps its first
 * top-level window. Used by bench/startup.sh; built on the fly with the C compiler.
 * Usage: startup_probe PROGRAM [ARGS...]   (DISPLAY must name a running X server)
 * Prints "<ms> <pid>" on stdout once the first window is mapped; the program keeps running. */
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

static double now_ms(void) {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    xcb_connection_t* conn = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(conn)) {
        fprintf(stderr, "cannot connect to the X server\n");
        return 2;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn)).data;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie = xcb_change_window_attributes_checked(conn, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t* error = xcb_request_check(conn, cookie);
    if (error) {
        fprintf(stderr, "cannot watch the root window\n");
        return 2;
    }
    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        perror("exec");
        _exit(127);
    }
    xcb_generic_event_t* event;
    while ((event = xcb_wait_for_event(conn)) != NULL) {
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            printf("%.0f %d\n", now_ms() - start, (int)pid);
            fflush(stdout);
            free(event);
            return 0;
        }
        free(event);
    }
    fprintf(stderr, "the X connection ended before a window was mapped\n");
    return 1;
}
