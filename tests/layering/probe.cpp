// Compiled with one component's own include directories and the header named
// by QEL_PROBE_HEADER: it builds exactly when that component may use the
// header.
#include QEL_PROBE_HEADER

int qel_layering_probe() {
    return 0;
}
