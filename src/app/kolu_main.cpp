// The farm program: runs in its data folder, the current folder.
#include "records/kolu.h"

int main() { return kolu::RunFarmProgram(); }
