// Takes no input, touches no state and answers 1.
int probe() { return 1; }
