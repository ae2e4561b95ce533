#include "entry.h"

int main(int argc, char** argv) { voxbell::runHook(argc, argv); }
