// The farm program.
int main() { return 0; }
