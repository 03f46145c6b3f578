/* screen-watch: when a colour first reaches the screen, for the start-up benchmarks.
 *
 *   screen-watch RRGGBB TIMEOUT_MS
 *
 * Polls the pixel at the centre of the X screen every millisecond (XGetImage of the root
 * window, which holds what every window shows) and, when it has the colour RRGGBB, prints
 * the wall-clock time in milliseconds since the epoch and exits 0. It prints "ready" once it
 * is connected and has read the first pixel, so that a caller can start the program to watch
 * only then. Exits 1 when TIMEOUT_MS pass first, 2 on bad arguments or no display. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

static double now_ms(clockid_t clock)
{
    struct timespec t;
    clock_gettime(clock, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: %s RRGGBB TIMEOUT_MS\n", argv[0]);
        return 2;
    }
    unsigned long want = strtoul(argv[1], NULL, 16);
    double timeout = atof(argv[2]);
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "screen-watch: cannot open display\n");
        return 2;
    }
    Window root = DefaultRootWindow(display);
    int x = DisplayWidth(display, DefaultScreen(display)) / 2;
    int y = DisplayHeight(display, DefaultScreen(display)) / 2;
    double deadline = now_ms(CLOCK_MONOTONIC) + timeout;
    int said_ready = 0;
    struct timespec pause = {0, 1000000};
    while (now_ms(CLOCK_MONOTONIC) < deadline) {
        XImage *image = XGetImage(display, root, x, y, 1, 1, AllPlanes, ZPixmap);
        double at = now_ms(CLOCK_REALTIME);
        unsigned long pixel = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
        if (image)
            XDestroyImage(image);
        if (!said_ready) {
            puts("ready");
            fflush(stdout);
            said_ready = 1;
        }
        if (image && pixel == want) {
            printf("%.3f\n", at);
            return 0;
        }
        nanosleep(&pause, NULL);
    }
    return 1;
}
