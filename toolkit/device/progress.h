#pragma once

#include <QString>

#include <cstdint>
#include <memory>

class QLabel;
class QProgressBar;
class QWidget;

// The progress window of the handheld's two block copies. A seam: tests put in
// a recorder and see every block as the user would.
namespace toolkit::device {

class CopyProgress
{
public:
    virtual ~CopyProgress() = default;

    // Before the first block: the window's caption and label, the file's size.
    virtual void begin(const QString &caption, const QString &label, std::int64_t totalBytes) = 0;
    // After each block, with the bytes copied so far; lets pending events through.
    virtual void advance(std::int64_t copiedBytes) = 0;
    // When the copy ends, however it ends.
    virtual void end() = 0;
};

// The small window centred on the screen: a caption, the label and a bar with
// the percentage of bytes copied. It closes when the copy ends, not before.
class ProgressWindow final : public CopyProgress
{
public:
    ProgressWindow();
    ~ProgressWindow() override;

    void begin(const QString &caption, const QString &label, std::int64_t totalBytes) override;
    void advance(std::int64_t copiedBytes) override;
    void end() override;

private:
    std::unique_ptr<QWidget> m_window;
    QLabel *m_label = nullptr;
    QProgressBar *m_bar = nullptr;
    std::int64_t m_total = 0;
};

} // namespace toolkit::device
