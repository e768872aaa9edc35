// SPDX-License-Identifier: GPL-3.0-or-later
/* Starts a program on the current X display and reports how long it took until its first top-level window
 * was mapped. Prints "<pid> <milliseconds>" and leaves the program running (used by desktop.sh). */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double nowMs(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1.0e6;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: desktop_probe PROGRAM [ARGS...]\n");
        return 2;
    }
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "desktop_probe: cannot open the display\n");
        return 1;
    }
    Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    double start = nowMs();
    pid_t pid = fork();
    if (pid < 0) return 1;
    if (pid == 0) {
        close(ConnectionNumber(display));
        execvp(argv[1], argv + 1);
        _exit(127);
    }
    /* Waits at most 20 s for the map. */
    int fd = ConnectionNumber(display);
    while (nowMs() - start < 20000.0) {
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && event.xmap.event == root) {
                printf("%d %.1f\n", (int)pid, nowMs() - start);
                fflush(stdout);
                return 0;
            }
        }
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 50);
    }
    kill(pid, SIGTERM);
    fprintf(stderr, "desktop_probe: no window within 20 s\n");
    return 1;
}
