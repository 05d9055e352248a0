/*
 * Program entry that returns the cut pass's result as exit status.
 */
#include <cstdio>

#include "cut/cut.h"

int main(int argc, char** argv) { return cut::Run(argc, argv, stdout, stderr); }
