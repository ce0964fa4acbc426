// The JPEG picture object: keeps the received bytes exactly as they came and
// knows what their JPEG header says.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace slides {

// "JPEG error #<n>", n being libjpeg's message code.
class JpegError : public std::runtime_error {
  public:
    explicit JpegError(int code);
    int Code() const { return code_; }

  private:
    int code_;
};

// What the header of a JPEG stream tells, as far as the picture object
// needs it.  All zero/false for an empty picture.
struct JpegHeader {
    int width = 0;
    int height = 0;
    int components = 0;
    bool progressive = false;
    bool cmyk = false;  // four-component Adobe CMYK or YCCK
};

// Reads the header of the stream in `bytes` (up to the first scan) without
// decoding any picture data, so a stream cut short after its header passes.
// Throws JpegError when the bytes are not a JPEG stream.
JpegHeader ReadJpegHeader(std::string_view bytes);

class JpegPicture {
  public:
    // Takes `bytes` as the picture.  An empty buffer is accepted without any
    // check (and gives an empty picture); anything else must have a valid
    // JPEG header, or JpegError is thrown and the picture stays unchanged.
    void LoadFromBuffer(std::string_view bytes);
    void Clear();

    // Writes exactly the kept bytes to `path`, replacing the file only once
    // all of them are on disk (see WritePictureFile).
    void SaveToFile(const std::string& path) const;

    const std::string& Bytes() const { return bytes_; }
    const JpegHeader& Header() const { return header_; }

  private:
    std::string bytes_;
    JpegHeader header_;
};

}  // namespace slides
