#include "shell/app.h"

int main(int argc, char** argv) { return caldrow::run(argc, argv); }
