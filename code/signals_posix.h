// On POSIX, what removes the temporary output when a signal ends the
// program: a handler for every signal that would end it and can be caught,
// which removes the armed path and then lets the signal do what it did
// before.
#ifndef IMA_ADPCM_SIGNALS_POSIX_H
#define IMA_ADPCM_SIGNALS_POSIX_H

#include <signal.h>

#include <string>

namespace platform {

// Installs the handlers, the first time only: what each signal did before
// is what the handler hands it back to. A signal the program was started
// with ignored (nohup, say) stays ignored. SIGXFSZ is ignored, so that a
// write past a file-size limit fails as on a full disk.
void CatchEndingSignals();

// Holds the handled signals back for as long as it lives, so that arming
// or disarming goes together with what is done to the file.
class SignalsHeld {
public:
    SignalsHeld();
    ~SignalsHeld();
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t before_;
};

// The path that a handled signal removes, until Disarm. Called with the
// signals held.
void Arm(const std::string& path);
void Disarm();

}  // namespace platform

#endif
