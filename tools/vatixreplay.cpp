// vatixreplay: the agent's decisions on a recorded history (see replay.h).
#include <stdio.h>

#include "tools/replay.h"

int main(int argc, char** argv) { return vatixreplay(argc, argv, stdout, stderr); }
