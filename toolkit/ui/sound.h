#pragma once

#include <QString>

namespace toolkit::ui {

// Plays a WAV file without waiting for it. A missing or unplayable file, or
// no audio device, is silence and no error.
class SoundPlayer
{
public:
    virtual ~SoundPlayer() = default;
    virtual void playAsync(const QString &wavPath) = 0;
};

class QtSoundPlayer final : public SoundPlayer
{
public:
    QtSoundPlayer();
    ~QtSoundPlayer() override;
    void playAsync(const QString &wavPath) override;

private:
    struct Impl;
    Impl *d;
};

} // namespace toolkit::ui
