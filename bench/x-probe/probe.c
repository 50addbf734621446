// The X side of the key benchmarks, measured the same way for every terminal: what the X server's
// screen shows, read back with XGetImage, and key presses made with XTest (as xdotool makes them).
//
//   probe glyphs WINDOW X Y W H LEARN_MS KEYS
//     The window shows a terminal whose cursor waits in the area X,Y WxH of it (W 0: the whole
//     window). The first key finds the row its glyph lands on; then for each other key: the row is
//     watched until it rests (for at least LEARN_MS, every look it took kept, so that a blinking
//     cursor's looks are known), the key is pressed and released, and the time until the row shows
//     a look not seen before is printed as "key K MS AT" ("key K lost AT" after 3 s), AT the wall
//     clock's milliseconds at the press.
//   probe mapped CLASS
//     Prints "ready", then the id of the first top-level window of that class (WM_CLASS) mapped
//     from then on, the moment the server maps it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static void sleep_ms(double ms) {
    struct timespec t = {(time_t)(ms / 1e3), (long)((ms - (time_t)(ms / 1e3) * 1e3) * 1e6)};
    nanosleep(&t, NULL);
}

typedef struct {
    int x, y, w, h;  // on the screen
} Rect;

// The pixels of `r` as the screen shows them now, `r.w * r.h` 32-bit values; NULL when unreadable.
static uint32_t* look(Display* d, Rect r) {
    XImage* image = XGetImage(d, DefaultRootWindow(d), r.x, r.y, (unsigned)r.w, (unsigned)r.h, AllPlanes, ZPixmap);
    if (!image) return NULL;
    uint32_t* out = malloc(sizeof(uint32_t) * (size_t)r.w * (size_t)r.h);
    for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++) out[y * r.w + x] = (uint32_t)XGetPixel(image, x, y);
    XDestroyImage(image);
    return out;
}

#define MAX_LOOKS 16
typedef struct {
    uint32_t* looks[MAX_LOOKS];
    int count;
    size_t size;
} Seen;

static int seen_has(const Seen* s, const uint32_t* pixels) {
    for (int i = 0; i < s->count; i++)
        if (memcmp(s->looks[i], pixels, s->size) == 0) return 1;
    return 0;
}

// Keeps `pixels` (taking it) unless it is known or the list is full; answers whether it was new.
static int seen_add(Seen* s, uint32_t* pixels) {
    if (seen_has(s, pixels) || s->count == MAX_LOOKS) {
        free(pixels);
        return 0;
    }
    s->looks[s->count++] = pixels;
    return 1;
}

static void seen_clear(Seen* s) {
    for (int i = 0; i < s->count; i++) free(s->looks[i]);
    s->count = 0;
}

// Watches `r` until it has looked the same for REST_MS and at least `learn_ms` have passed, keeping
// every look seen meanwhile (a look seen then comes back only by a blink).
#define REST_MS 100.0
static void learn(Display* d, Rect r, double learn_ms, Seen* seen) {
    const double start = now_ms();
    double changed = start;
    uint32_t* last = NULL;
    while (now_ms() - start < 10000) {
        uint32_t* pixels = look(d, r);
        if (!pixels) break;
        if (!last || memcmp(last, pixels, seen->size) != 0) changed = now_ms();
        free(last);
        last = malloc(seen->size);
        memcpy(last, pixels, seen->size);
        seen_add(seen, pixels);
        if (now_ms() - changed >= REST_MS && now_ms() - start >= learn_ms) break;
        sleep_ms(2);
    }
    free(last);
}

static void press(Display* d, KeyCode code) {
    XTestFakeKeyEvent(d, code, True, CurrentTime);
    XTestFakeKeyEvent(d, code, False, CurrentTime);
    XFlush(d);
}

static double wall_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// Presses the key; answers the milliseconds until `r` shows a look `seen` does not hold, or -1.
// `pressed_at`: the wall clock's milliseconds at the press, for the program's own clock to meet.
static double time_key(Display* d, Rect r, KeyCode code, const Seen* seen, double* pressed_at) {
    const double start = now_ms();
    if (pressed_at) *pressed_at = wall_ms();
    press(d, code);
    for (;;) {
        uint32_t* pixels = look(d, r);
        const double at = now_ms();
        const int known = !pixels || seen_has(seen, pixels);
        free(pixels);
        if (!known) return at - start;
        if (at - start > 3000) return -1;
        sleep_ms(0.25);
    }
}

static KeyCode code_of(Display* d, char c) {
    char name[2] = {c, 0};
    return XKeysymToKeycode(d, XStringToKeysym(name));
}

static int glyphs(Display* d, Window window, Rect area, double learn_ms, const char* keys) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(d, window, &attributes)) return fprintf(stderr, "probe: no window %lu\n", window), 2;
    int left = 0, top = 0;
    Window child;
    XTranslateCoordinates(d, window, DefaultRootWindow(d), 0, 0, &left, &top, &child);
    if (area.w == 0) area = (Rect){0, 0, attributes.width, attributes.height};
    Rect r = {left + area.x, top + area.y, area.w, area.h};
    srand((unsigned)time(NULL));

    // The first key: where its glyph (and the cursor after it) lands, in the whole area.
    Seen seen = {.size = sizeof(uint32_t) * (size_t)r.w * (size_t)r.h};
    learn(d, r, learn_ms, &seen);
    uint32_t* before = look(d, r);
    if (time_key(d, r, code_of(d, keys[0]), &seen, NULL) < 0) return fprintf(stderr, "probe: the first key showed nothing\n"), 1;
    sleep_ms(REST_MS);
    uint32_t* after = look(d, r);
    int x0 = r.w, y0 = r.h, x1 = -1, y1 = -1;
    for (int y = 0; y < r.h; y++)
        for (int x = 0; x < r.w; x++)
            if (before[y * r.w + x] != after[y * r.w + x]) {
                if (x < x0) x0 = x;
                if (x > x1) x1 = x;
                if (y < y0) y0 = y;
                if (y > y1) y1 = y;
            }
    free(before);
    free(after);
    seen_clear(&seen);
    if (x1 < 0) return fprintf(stderr, "probe: the first key's glyph went again\n"), 1;
    // The row from the first glyph to the area's right edge, where every later glyph lands.
    Rect row = {r.x + (x0 > 2 ? x0 - 2 : 0), r.y + (y0 > 2 ? y0 - 2 : 0), 0, y1 - y0 + 5};
    row.w = r.x + r.w - row.x;
    if (row.y + row.h > r.y + r.h) row.h = r.y + r.h - row.y;
    printf("row %d %d %d %d\n", row.x - left, row.y - top, row.w, row.h);
    fflush(stdout);

    seen.size = sizeof(uint32_t) * (size_t)row.w * (size_t)row.h;
    for (const char* k = keys + 1; *k; k++) {
        // What the row showed before the last key cannot come back.
        seen_clear(&seen);
        learn(d, row, learn_ms, &seen);
        // Pressed at any moment of the display's frame, not in step with the look just taken.
        sleep_ms((rand() % 1700) / 100.0);
        double pressed_at = 0;
        const double ms = time_key(d, row, code_of(d, *k), &seen, &pressed_at);
        if (ms < 0) printf("key %c lost %.3f\n", *k, pressed_at);
        else printf("key %c %.3f %.3f\n", *k, ms, pressed_at);
        fflush(stdout);
    }
    seen_clear(&seen);
    return 0;
}

static int mapped(Display* d, const char* class_name) {
    XSelectInput(d, DefaultRootWindow(d), SubstructureNotifyMask);
    XSync(d, False);
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(d, &event);
        if (event.type != MapNotify || event.xmap.override_redirect) continue;
        XClassHint hint = {0};
        if (!XGetClassHint(d, event.xmap.window, &hint)) continue;
        const int match = (hint.res_class && strcasecmp(hint.res_class, class_name) == 0) ||
                          (hint.res_name && strcasecmp(hint.res_name, class_name) == 0);
        if (hint.res_class) XFree(hint.res_class);
        if (hint.res_name) XFree(hint.res_name);
        if (!match) continue;
        printf("%lu\n", event.xmap.window);
        fflush(stdout);
        return 0;
    }
}

int main(int argc, char** argv) {
    Display* d = XOpenDisplay(NULL);
    if (!d) return fprintf(stderr, "probe: no X display\n"), 2;
    if (argc == 9 && strcmp(argv[1], "glyphs") == 0) {
        const Rect area = {atoi(argv[3]), atoi(argv[4]), atoi(argv[5]), atoi(argv[6])};
        return glyphs(d, (Window)strtoul(argv[2], NULL, 0), area, atof(argv[7]), argv[8]);
    }
    if (argc == 3 && strcmp(argv[1], "mapped") == 0) return mapped(d, argv[2]);
    fprintf(stderr, "usage: probe glyphs WINDOW X Y W H LEARN_MS KEYS | probe mapped CLASS\n");
    return 2;
}
