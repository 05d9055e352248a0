/*
 * Runs the command line on the process's standard streams and returns its status.
 */
#include <cstdio>

#include "cli/command_line.h"

int main(int argc, char** argv) { return cli::Main(argc, argv, stdout, stderr); }
