/*
 * Checks the text and numbers that archive errors carry. One test provokes errors through an
 * archiver, whose name then leads the message; the others build the exceptions directly, so the
 * text starts with the message itself.
 */
#include "zip/za_exception.h"

#include <gtest/gtest.h>

#include "zip/ZipArchiver.h"

namespace {

TEST(EZAException, MessageCarriesNameAndFiveDigitCode) {
    TZipArchiver zip("ZipArchiver1");
    try {
        zip.OpenArchive(kOpenModeCreate);  // FileName is empty
        FAIL() << "no exception";
    } catch (const EZAException& e) {
        // The native code is padded to five digits, so 10 is shown as 00010. The separate
        // ErrorCode, 5 here, does not appear in the text.
        EXPECT_STREQ(e.what(),
                     "ZipArchiver1: File name is blank. Specify appropriate file name - Native "
                     "error: 00010");
        EXPECT_EQ(e.NativeError(), 10);
        EXPECT_EQ(e.ErrorCode(), 5);
    }
    try {
        // The same archiver is used on purpose: the refused open left it closed, so adding a file
        // reports 13 whatever "x" is.
        zip.AddFiles("x");
        FAIL() << "no exception";
    } catch (const EZAException& e) {
        EXPECT_STREQ(e.what(), "ZipArchiver1: Archive is not open - Native error: 00013");
    }
}

TEST(EZAException, CodesSelectMessages) {
    // The arguments fill the placeholders of the message in order: for code 34 the path, then 10
    // expected and 4 read.
    struct Case {
        int code;
        std::vector<TZAFormatArg> args;
        const char* text;
    } cases[] = {
        {0, {}, "Unknown error - Native error: 00000"},
        {99, {}, "Unknown error - Native error: 00099"},  // not in the table
        {7, {}, "Index out of bounds - Native error: 00007"},
        {33, {std::string("/a/b.sql")}, "Cannot open file \"/a/b.sql\" - Native error: 00033"},
        {33, {}, "Cannot open file \"%s\" - Native error: 00033"},  // no arguments: kept
        {34,
         {std::string("/a/b.sql"), int64_t(10), int64_t(4)},
         "File \"/a/b.sql\" changed or could not be read to its end while it was being archived "
         "(10 bytes expected, 4 read); the archive does not hold it - Native error: 00034"},
        {43,
         {std::string("/big")},
         "Cannot compress file '/big'. Zip64 mode is not enabled - Native error: 00043"},
        {61, {std::string("n")}, "File name is too long: \r\n\"n\" - Native error: 00061"},
        {65, {}, "Disk is full. There is not enough free space on disk. - Native error: 00065"},
        {59, {}, "Hashed list of file names is invalid - Native error: 00059"},
    };
    for (const Case& c : cases) {
        const EZAException e(c.code, c.args);
        EXPECT_EQ(std::string(e.what()), c.text) << "code " << c.code;
    }
    // Native codes and message numbers are separate series: code 66 selects message 39.
    EXPECT_EQ(EZAException::MessageNumber(66), 39);
    EXPECT_EQ(EZAException::MessageNumber(57), 27);
}

// The code is printed with its sign, with neither padding nor a native error suffix.
TEST(ECompressionError, Text) { EXPECT_STREQ(ECompressionError(-3).what(), "error -3"); }

}  // namespace
