#include "output_file.h"

#include <random>

#include "platform.h"

namespace {

// The UTF-16 units a character takes, from its first byte: two for those
// that UTF-8 writes in four bytes, none for the bytes after the first.
std::size_t Utf16Units(unsigned char byte) {
    if ((byte & 0xC0) == 0x80) return 0;
    return byte >= 0xF0 ? 2 : 1;
}

}  // namespace

std::string TemporaryName(const std::string& name, const std::string& suffix, std::size_t limit, bool utf16Units) {
    auto units = [utf16Units](unsigned char byte) { return utf16Units ? Utf16Units(byte) : 1; };
    std::size_t budget = limit;
    for (const char c : suffix) budget -= units(static_cast<unsigned char>(c));
    std::size_t cut = 0;
    std::size_t used = 0;
    for (std::size_t i = 0; i < name.size(); ++i) {
        const auto byte = static_cast<unsigned char>(name[i]);
        if ((byte & 0xC0) != 0x80) cut = i;  // a character starts here
        used += units(byte);
        if (used > budget) return name.substr(0, cut) + suffix;
    }
    return name + suffix;
}

OutputFile::OutputFile(const std::string& path, std::uint64_t maxLength) : path_(path), maxLength_(maxLength) {}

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
    // The process id keeps runs on this machine apart; the random part, runs
    // on other machines writing into a shared folder.
    std::random_device entropy;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 8 && file == nullptr; ++attempt) {
        const std::string suffix =
            "." + std::to_string(platform::ProcessId()) + "-" + std::to_string(entropy() % 1000000) + ".partial";
        temporary_ = path_.substr(0, nameAt) + TemporaryName(path_.substr(nameAt), suffix, platform::NameLimit,
                                                             platform::NamesCountUtf16Units);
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
