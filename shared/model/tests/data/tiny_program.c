/* The smallest Windows program: its version resource is what the tests read. */
int start(void) {
    return 0;
}
