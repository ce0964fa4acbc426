// Small JPEG files made with ImageMagick's convert at test time.
#pragma once

#include <string>

namespace slidestest {

struct JpegFixtures {
    std::string baseline;     // 16x16, plain sequential
    std::string progressive;  // 16x16, progressive
    std::string cmyk;         // 16x16, four components
    std::string truncated;    // 64x64 baseline whose data stops a little after its header
    std::string html;         // a web page, as a misconfigured host would send it
};

// Made once per test program.
const JpegFixtures& Jpegs();

}  // namespace slidestest
