#include "slides/jpeg_picture.h"

#include <csetjmp>

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE and size_t declared before it
#include <jpeglib.h>
// clang-format on

#include "slides/picture_file.h"

namespace slides {
namespace {

struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};

// libjpeg's fatal-error hook must not return.  C++ exceptions may not unwind
// through libjpeg's C frames, so leave by longjmp to ReadHeaderInto, whose
// frame holds only trivially destructible objects.
[[noreturn]] void ErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<ErrorManager*>(cinfo->err)->jump, 1);
}

// Warnings (corrupt data, premature end) are no reason to refuse the bytes
// and must not end up on standard error.
void OutputMessage(j_common_ptr) {}

// Owns the decompressor so it is destroyed on every path, including the one
// that comes back through longjmp.
class Decompressor {
  public:
    Decompressor() {
        cinfo_.err = jpeg_std_error(&errors_.pub);
        errors_.pub.error_exit = ErrorExit;
        errors_.pub.output_message = OutputMessage;
    }
    ~Decompressor() {
        if (created_) jpeg_destroy_decompress(&cinfo_);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct cinfo_{};
    ErrorManager errors_{};
    bool created_ = false;
};

// Returns 0 on success, else libjpeg's message code.
int ReadHeaderInto(Decompressor& d, const unsigned char* data, unsigned long size,
                   JpegHeader& out) {
    if (setjmp(d.errors_.jump)) return d.errors_.pub.msg_code;
    jpeg_create_decompress(&d.cinfo_);
    d.created_ = true;
    jpeg_mem_src(&d.cinfo_, data, size);
    jpeg_read_header(&d.cinfo_, TRUE);
    out.width = static_cast<int>(d.cinfo_.image_width);
    out.height = static_cast<int>(d.cinfo_.image_height);
    out.components = d.cinfo_.num_components;
    out.progressive = d.cinfo_.progressive_mode != 0;
    out.cmyk = d.cinfo_.jpeg_color_space == JCS_CMYK || d.cinfo_.jpeg_color_space == JCS_YCCK;
    return 0;
}

}  // namespace

JpegError::JpegError(int code)
    : std::runtime_error("JPEG error #" + std::to_string(code)), code_(code) {}

JpegHeader ReadJpegHeader(std::string_view bytes) {
    Decompressor d;
    JpegHeader header;
    const int code = ReadHeaderInto(d, reinterpret_cast<const unsigned char*>(bytes.data()),
                                    static_cast<unsigned long>(bytes.size()), header);
    if (code != 0) throw JpegError(code);
    return header;
}

void JpegPicture::LoadFromBuffer(std::string_view bytes) {
    JpegHeader header;
    if (!bytes.empty()) header = ReadJpegHeader(bytes);
    bytes_.assign(bytes);
    header_ = header;
}

void JpegPicture::Clear() {
    bytes_.clear();
    header_ = {};
}

void JpegPicture::SaveToFile(const std::string& path) const { WritePictureFile(path, bytes_); }

}  // namespace slides
