// status_page_render STATUS.json: the page of a status file on standard
// output, for making the page's picture without a site folder.
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "status/status_page.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "kullanım: status_page_render DURUM.json\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << argv[1] << ": okunamadı\n";
        return 1;
    }
    std::stringstream bytes;
    bytes << in.rdbuf();
    try {
        std::cout << status::StatusPage(bytes.str());
    } catch (const std::exception& e) {
        std::cerr << argv[1] << ": " << e.what() << "\n";
        return 1;
    }
    return std::cout.flush() ? 0 : 1;
}
