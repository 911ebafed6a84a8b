#include "output_file.h"

#include <random>

#include "platform.h"

OutputFile::OutputFile(const std::string& path, std::uint64_t maxLength) : path_(path), maxLength_(maxLength) {}

OutputFile::~OutputFile() {
    output_.reset();
    if (!temporary_.empty() && !placed_) {
        platform::RemoveFile(temporary_);
        platform::ForgetOnInterrupt();
    }
}

bool OutputFile::Create() {
    if (!platform::MayReplace(path_)) return false;
    // The process id keeps runs on this machine apart; the random part, runs
    // on other machines writing into a shared folder.
    std::random_device entropy;
    std::FILE* file = nullptr;
    for (int attempt = 0; attempt < 8 && file == nullptr; ++attempt) {
        temporary_ = path_ + "." + std::to_string(platform::ProcessId()) + "-" +
                     std::to_string(entropy() % 1000000) + ".partial";
        file = platform::CreateNewFile(temporary_);
    }
    if (file == nullptr) {
        temporary_.clear();
        return false;
    }
    platform::RemoveOnInterrupt(temporary_);
    output_.emplace(file);
    return true;
}

bool OutputFile::Write(const void* data, std::size_t bytes) {
    if (!output_ || bytes > maxLength_ - length_) return false;
    length_ += bytes;
    return std::fwrite(data, 1, bytes, output_->file.get()) == bytes;
}

bool OutputFile::Close() {
    if (!output_) return false;
    std::FILE* file = output_->file.release();
    // Some C runtimes report a failed final flush only through the stream's
    // error state, not through fclose.
    const bool flushed = std::fflush(file) == 0 && std::ferror(file) == 0;
    const bool closed = std::fclose(file) == 0;
    output_.reset();
    return flushed && closed;
}

bool OutputFile::PutInPlace() {
    if (output_ || temporary_.empty() || !platform::RenameOver(temporary_, path_)) return false;
    placed_ = true;
    platform::ForgetOnInterrupt();
    return true;
}
