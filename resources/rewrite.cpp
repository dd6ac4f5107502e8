#include "resources/rewrite.h"
// Placeholder until its issue builds it: succeeds and does nothing.
int update_autoresource_file(Clasp*) { return 1; }
