// The translation file beside each program: its bytes in, the toolkit's
// texts or the reader's error out; a refused file changes no text.

#include "fuzz.h"

#include "toolkit/ui/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    using toolkit::ui::StringId;
    toolkit::ui::resetToolkitStrings();
    const QString before = toolkit::ui::toolkitString(StringId::ExceptionQuestion);
    const bool refused = fuzz::refused(
        [&] { toolkit::ui::translateFromPoBytes(fuzz::bytes(data, size), QStringLiteral("lclstrconsts.pb.po")); });
    if (refused && toolkit::ui::toolkitString(StringId::ExceptionQuestion) != before)
        fuzz::finding("a refused translation file changed a text");
    for (int i = 0; i <= static_cast<int>(StringId::ExceptionQuestion); ++i)
        (void)toolkit::ui::toolkitString(static_cast<StringId>(i));
    return 0;
}
