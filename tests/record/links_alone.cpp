// Every part of the import record linked in, with nothing else of ours: this program links
// only while the record needs none of the kits (and so neither X11 nor cairo), and runs.
int main() {
    return 0;
}
