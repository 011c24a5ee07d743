// The command-file server.
int main() { return 0; }
