#include "toolkit/ui/sound.h"

#include <QFileInfo>
#include <QSoundEffect>
#include <QUrl>

#include <memory>

namespace toolkit::ui {

// The effect is made on the first sound played, so a program (or a test) that
// never plays never opens the audio system.
struct QtSoundPlayer::Impl
{
    std::unique_ptr<QSoundEffect> effect;
};

QtSoundPlayer::QtSoundPlayer()
    : d(new Impl)
{
}

QtSoundPlayer::~QtSoundPlayer()
{
    delete d;
}

void QtSoundPlayer::playAsync(const QString &wavPath)
{
    // A missing file is silence, never the system's default sound.
    if (!QFileInfo(wavPath).isFile())
        return;
    if (!d->effect)
        d->effect = std::make_unique<QSoundEffect>();
    // QSoundEffect loads and plays in the background; an unplayable file or a
    // missing audio device only ends in its error status, which nobody reads.
    d->effect->setSource(QUrl::fromLocalFile(QFileInfo(wavPath).absoluteFilePath()));
    d->effect->play();
}

} // namespace toolkit::ui
