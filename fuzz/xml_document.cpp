// The shared reader of exchange files: the strict single pass and the tree
// built after it must agree on every element and attribute of a text the
// pass accepts, and refuse the same texts.

#include "fuzz.h"

#include "toolkit/xml/document.h"
#include "toolkit/xml/reader.h"

#include <string>
#include <vector>

namespace {

using toolkit::xml::Node;
using toolkit::xml::NodeKind;

// One element as both readers report it: its depth (the root is 1), its name and its attributes in
// document order. The defaulted comparison also compares attribute order, so the two readers must
// list attributes alike.
struct Seen
{
    int depth;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    bool operator==(const Seen &) const = default;
};

// Keeps only the start of each element from the single pass, in the order the pass reports them.
class Collect final : public toolkit::xml::Reader::Handler
{
public:
    void startElement(
        int depth, std::string_view name, std::span<const toolkit::xml::ReadAttribute> attributes) override
    {
        Seen s { depth, std::string(name), {} };
        for (const auto &a : attributes)
            s.attributes.emplace_back(a.name, a.value);
        seen.push_back(std::move(s));
    }
    std::vector<Seen> seen;
};

// Walks a node and its siblings, going into each element's children at depth + 1. This gives the
// elements in document order, the same order in which the pass starts them.
void walk(const Node &node, int depth, std::vector<Seen> &out)
{
    for (Node n = node; !n.isNull(); n = n.nextSibling()) {
        // Nodes other than elements are not recorded, but their text and blank test are still
        // read, so that a fault in them surfaces.
        if (n.kind() != NodeKind::Element) {
            (void)n.text();
            (void)n.isWhitespace();
            continue;
        }
        Seen s { depth, std::string(n.name()), {} };
        for (toolkit::xml::Attribute a = n.firstAttribute(); !a.isNull(); a = a.next()) {
            s.attributes.emplace_back(a.name(), a.value());
            if (n.attribute(a.name()) != a.value())
                fuzz::finding("an attribute found by name differs from the one walked");
        }
        out.push_back(std::move(s));
        walk(n.firstChild(), depth + 1, out);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray text = fuzz::bytes(data, size);
    Collect pass;
    const bool passRefused = fuzz::refused([&] {
        toolkit::xml::Reader(text.constData(), static_cast<std::size_t>(text.size()), QStringLiteral("f.xml"))
            .parse(pass);
    });
    std::vector<Seen> tree;
    const bool treeRefused = fuzz::refused([&] {
        const auto doc = toolkit::xml::Document::parseBytes(text, QStringLiteral("f.xml"));
        // The root is walked at depth 1, the depth the pass gives a root element.
        walk(doc.root(), 1, tree);
    });
    if (passRefused != treeRefused)
        fuzz::finding("the single pass and the tree disagree on whether the text is well-formed");
    // Records are compared only when both readers accepted the text; a refused pass may have
    // recorded part of the text.
    if (!passRefused && pass.seen != tree)
        fuzz::finding("the single pass and the tree read different elements or values");
    return 0;
}
