#include <cstdio>

int main() {
    std::fputs("OpenGL を初期化できませんでした。\n", stderr);
    return 1;
}
