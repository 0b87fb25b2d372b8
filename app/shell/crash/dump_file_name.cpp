/*
 * Builds the dump file name in a fixed caller buffer without allocating. NameBuilder counts every
 * character it is given but stores only those that fit, so Finish can tell whether the whole name
 * and its NUL fit, and blanks the buffer if they did not. FormatDumpFileName feeds it the program
 * name, the date digits and the time digits in order.
 */
#include "dump_file_name.h"

#include <cstdint>

namespace velanti::app::crash {
namespace {

class NameBuilder {
public:
    NameBuilder(char* out, size_t capacity) : out_(out), capacity_(capacity) {}

    void Text(const char* text) {
        for (; *text != '\0'; ++text)
            Char(*text);
    }
    // Decimal, zero-padded to `width` digits (wider numbers keep all their digits).
    void Number(int64_t value, int width) {
        char digits[24];
        int count = 0;
        // Negative values print as 0. With width 2, a month of 3 gives "03", while 12345 with
        // width 4 keeps all five digits.
        uint64_t rest = value < 0 ? 0 : static_cast<uint64_t>(value);
        do {
            digits[count++] = static_cast<char>('0' + rest % 10);
            rest /= 10;
        } while (rest != 0);
        for (int pad = count; pad < width; ++pad)
            Char('0');
        while (count > 0)
            Char(digits[--count]);
    }
    bool Finish() {
        // The name fits only if a byte is left for the NUL: a 10-character name needs capacity 11.
        if (used_ < capacity_) {
            out_[used_] = '\0';
            return true;
        }
        if (capacity_ > 0)
            out_[0] = '\0';
        return false;
    }

private:
    void Char(char c) {
        if (used_ < capacity_)
            out_[used_] = c;
        ++used_;
    }

    char* out_;
    size_t capacity_;
    size_t used_ = 0;
};

} // namespace

bool FormatDumpFileName(const char* program, const CivilTime& time, char* out, size_t capacity) {
    NameBuilder name(out, capacity);
    name.Text(program != nullptr ? program : "");
    name.Text(" ");
    name.Number(time.year, 4);
    name.Number(time.month, 2);
    name.Number(time.day, 2);
    name.Text(" ");
    name.Number(time.hour, 2);
    name.Number(time.minute, 2);
    name.Number(time.second, 2);
    name.Text(".dmp");
    return name.Finish();
}

} // namespace velanti::app::crash
