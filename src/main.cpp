#include "proc/child_watchdog.h"
#include "shell/app.h"

int main(int argc, char** argv) {
    // First, while the process is small: the watchdog keeps a copy of what it was forked from.
    caldrow::start_child_watchdog();
    return caldrow::run(argc, argv);
}
