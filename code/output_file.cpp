#include "output_file.h"

#include <algorithm>
#include <random>

#include "platform.h"
#include "temporary_file.h"

namespace {

// The UTF-16 units a character takes, from its first byte: two for those
// that UTF-8 writes in four bytes, none for the bytes after the first.
std::size_t Utf16Units(unsigned char byte) {
    if ((byte & 0xC0) == 0x80) return 0;
    return byte >= 0xF0 ? 2 : 1;
}

// However short the output's name, its temporary name may be this long.
constexpr std::size_t kShortName = 64;

std::string ProcessSuffix() {
    // The process id keeps runs on this machine apart; the random part, runs
    // on other machines writing into a shared folder.
    static std::random_device entropy;
    return "." + std::to_string(platform::ProcessId()) + "-" + std::to_string(entropy() % 1000000) + ".partial";
}

}  // namespace

std::string TemporaryName(const std::string& name, const std::string& suffix) {
    std::size_t nameUnits = 0;
    for (const char c : name) nameUnits += Utf16Units(static_cast<unsigned char>(c));
    // What is left for the name beside the suffix, whose characters are
    // ASCII: as many units as bytes.
    auto budget = [&suffix](std::size_t limit) { return limit > suffix.size() ? limit - suffix.size() : 0; };
    const std::size_t byteBudget = budget(std::max(kShortName, name.size()));
    const std::size_t unitBudget = budget(std::max(kShortName, nameUnits));
    std::size_t cut = 0;
    std::size_t units = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if ((byte & 0xC0) != 0x80) cut = i;  // a character starts here
        units += Utf16Units(byte);
        if (i + 1 > byteBudget || units > unitBudget) return name.substr(0, cut) + suffix;
    }
    return name + suffix;
}

OutputFile::OutputFile(const std::string& path, std::uint64_t maxLength, Suffixes suffixes)
    : path_(path), maxLength_(maxLength), suffixes_(suffixes ? std::move(suffixes) : Suffixes(ProcessSuffix)) {}

OutputFile::~OutputFile() {
    if (output_) {
        std::FILE* file = output_->file.release();
        platform::RemoveTemporary(file, temporary_);
    }
}

bool OutputFile::Create() {
    if (!platform::MayReplace(path_)) return false;
    const std::size_t slash = path_.rfind(platform::PathSeparator);
    const std::size_t nameAt = slash == std::string::npos ? 0 : slash + 1;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 8 && file == nullptr; ++attempt) {
        temporary_ = path_.substr(0, nameAt) + TemporaryName(path_.substr(nameAt), suffixes_());
        file = platform::CreateTemporary(temporary_);
    }
    if (file == nullptr) return false;
    output_.emplace(file);
    return true;
}

bool OutputFile::Write(const void* data, std::size_t bytes) {
    if (!output_ || bytes > maxLength_ - length_) return false;
    length_ += bytes;
    return std::fwrite(data, 1, bytes, output_->file.get()) == bytes;
}

bool OutputFile::PutInPlace() {
    if (!output_) return false;
    std::FILE* file = output_->file.release();
    const bool placed = platform::PutTemporaryInPlace(file, temporary_, path_);
    output_.reset();
    return placed;
}
