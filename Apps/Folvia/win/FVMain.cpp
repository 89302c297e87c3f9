// The program's entry: everything it does is FVRunProgram.
#include "Apps/Folvia/win/FVProgram.h"

int main(int argc, char **argv) {
    return FVRunProgram(argc, argv);
}
