#include <iostream>

int main() {
    std::cout << "korvo-host: the host program is not wired yet" << std::endl;
    return 0;
}
