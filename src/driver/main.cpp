// placeholder: the host entry lands with the simulated PC
int main() { return 0; }
