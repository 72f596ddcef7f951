// A style plug-in that leaves a mark: the file named by DYX_MARKER gets a line as soon as the
// library is loaded, and another when the style is made. A program that loads no plug-in of
// the user's choice leaves no mark.
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStylePlugin>
#include <cstdio>
#include <cstdlib>

namespace {

void Mark(const char* what)
{
    const char* path = std::getenv("DYX_MARKER");
    if (!path)
        return;
    if (std::FILE* file = std::fopen(path, "a")) {
        std::fprintf(file, "%s\n", what);
        std::fclose(file);
    }
}

[[gnu::constructor]] void Loaded() { Mark("loaded"); }

}  // namespace

class CMarkerStylePlugin final : public QStylePlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QStyleFactoryInterface_iid FILE "MarkerStylePlugin.json")
public:
    QStyle* create(const QString& key) override
    {
        if (key.compare("dyxmarker", Qt::CaseInsensitive) != 0)
            return nullptr;
        Mark("style made");
        auto* style = new QProxyStyle(QStyleFactory::create("Fusion"));
        style->setObjectName("dyxmarker");
        return style;
    }
};

#include "MarkerStylePlugin.moc"
