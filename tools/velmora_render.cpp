// Placeholder: the offline renderer is being written.
int main() { return 1; }
