#include "parameter_sets.h"

namespace velanti::rtc {

namespace {
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr int kH264Sps = 7, kH264Pps = 8;
constexpr int kH265Vps = 32, kH265Sps = 33, kH265Pps = 34;
} // namespace

bool ParameterSets::IsParameterSet(int type) const {
    return h265_ ? type >= kH265Vps && type <= kH265Pps : type == kH264Sps || type == kH264Pps;
}

void ParameterSets::Learn(const uint8_t* data, size_t size) {
    ForEachNal(data, size, [&](size_t offset, size_t length) {
        if (length == 0)
            return;
        const int type = NalType(data[offset]);
        if (IsParameterSet(type))
            sets_[size_t(Slot(type))].assign(data + offset, data + offset + length);
    });
}

bool ParameterSets::CarriesSequenceSet(const uint8_t* data, size_t size) const {
    bool found = false;
    ForEachNal(data, size, [&](size_t offset, size_t length) {
        if (length > 0 && NalType(data[offset]) == (h265_ ? kH265Sps : kH264Sps))
            found = true;
    });
    return found;
}

std::vector<uint8_t> ParameterSets::Prefix() const {
    std::vector<uint8_t> result;
    for (const auto& nal : sets_) {
        if (nal.empty())
            continue;
        result.insert(result.end(), std::begin(kStartCode), std::end(kStartCode));
        result.insert(result.end(), nal.begin(), nal.end());
    }
    return result;
}

} // namespace velanti::rtc
