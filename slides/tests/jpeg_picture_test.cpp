/*
 * Checks which bytes JpegPicture accepts, what it reads from their headers and which libjpeg code
 * a refusal carries. The samples come from Jpegs, whose pictures are real encoder output. Accepted
 * and refused inputs are run from case tables, with SCOPED_TRACE naming the row that failed; the
 * empty buffer has a test of its own because the picture class and the header reader treat it
 * differently.
 */
#include "slides/jpeg_picture.h"

#include <gtest/gtest.h>

#include "slides/tests/jpeg_fixtures.h"

namespace slides {
namespace {

using slidestest::Jpegs;

// libjpeg's message codes (jerror.h), stable across its versions.
constexpr int kNotAJpegFile = 53;  // JERR_NO_SOI
// When the memory runs out, libjpeg supplies an end-of-image marker itself and only warns, so a
// short stream fails for want of a frame, not for its length.
constexpr int kNoImage = 51;       // JERR_NO_IMAGE: the data ends before a frame
constexpr int kEmptyInput = 42;    // JERR_INPUT_EMPTY

TEST(JpegPictureTest, HeaderOfAcceptedKinds) {
    struct Case {
        const char* name;
        std::string bytes;
        int width;
        bool progressive;
        bool cmyk;
    } cases[] = {
        {"baseline", Jpegs().baseline, 16, false, false},
        {"progressive", Jpegs().progressive, 16, true, false},
        {"cmyk", Jpegs().cmyk, 16, false, true},
        {"data cut short after the header", Jpegs().truncated, 64, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegPicture picture;
        ASSERT_NO_THROW(picture.LoadFromBuffer(c.bytes));
        EXPECT_EQ(picture.Bytes(), c.bytes);  // kept as received, not re-encoded
        EXPECT_EQ(picture.Header().width, c.width);
        EXPECT_EQ(picture.Header().progressive, c.progressive);
        EXPECT_EQ(picture.Header().cmyk, c.cmyk);
        // The color samples have three components, and the CMYK one has four.
        EXPECT_EQ(picture.Header().components, c.cmyk ? 4 : 3);
    }
}

// Each case first loads a good picture, so that the refused load has something it could damage.
TEST(JpegPictureTest, RefusedDataGivesLibjpegCode) {
    const std::string& jpeg = Jpegs().baseline;
    struct Case {
        const char* name;
        std::string bytes;
        int code;
    } cases[] = {
        {"html page", Jpegs().html, kNotAJpegFile},
        {"png signature", "\x89PNG\r\n\x1a\n", kNotAJpegFile},
        {"only the start marker", jpeg.substr(0, 2), kNoImage},
        {"cut inside the header", jpeg.substr(0, 40), kNoImage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        JpegPicture picture;
        picture.LoadFromBuffer(jpeg);
        try {
            picture.LoadFromBuffer(c.bytes);
            // Reached when nothing was thrown; without it a wrongly accepted input would skip the
            // checks in the handler.
            ADD_FAILURE() << "accepted";
        } catch (const JpegError& e) {
            EXPECT_EQ(e.Code(), c.code);
            EXPECT_EQ(std::string(e.what()), "JPEG error #" + std::to_string(c.code));
        }
        EXPECT_EQ(picture.Bytes(), jpeg);  // a refused load leaves the picture as it was
    }
}

TEST(JpegPictureTest, EmptyBufferIsAcceptedUnchecked) {
    JpegPicture picture;
    picture.LoadFromBuffer(Jpegs().baseline);
    // Loading over a full picture shows that an empty buffer replaces the old bytes and resets the
    // header to zeros, instead of being ignored.
    ASSERT_NO_THROW(picture.LoadFromBuffer(""));
    EXPECT_EQ(picture.Bytes(), "");
    EXPECT_EQ(picture.Header().width, 0);
    // The header reader on its own does refuse it.
    try {
        // LoadFromBuffer skips this call for an empty buffer; made directly, it reaches libjpeg's
        // memory source, which rejects zero bytes.
        ReadJpegHeader("");
        ADD_FAILURE() << "accepted";
    } catch (const JpegError& e) {
        EXPECT_EQ(e.Code(), kEmptyInput);
    }
}

}  // namespace
}  // namespace slides
