// Reading and writing an update catalogue of 20 packages, each with a 1 MB firmware image
// (about 40 MB of XML), beside the floors measured in the same run:
//  - reader: a bare pugixml parse of the same file plus hexadecimal decoding of every Data;
//  - writer: a bare pugixml writer of the same document (elements appended in place, saved
//    straight to the file: no temporary file, no flush), and the save alone of an equivalent
//    document already built.
// The catalogue's folder is $DYX_BENCH_DIR when set, else the system's temporary folder; the
// writer's flush to disk is part of what it costs there.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "Lorvane/catalogue/Catalogue.h"
#include "common/config/XmlDocument.h"
#include "common/values/Hex.h"

namespace {

// 20 images of 1,048,576 bytes make 20 MiB of firmware, and hexadecimal text doubles that, which
// gives the 40 MB of XML. The package count also serves as the reader's check that nothing was
// lost.
constexpr std::size_t kPackages = 20;
constexpr std::size_t kFirmwareBytes = 1u << 20;

// Builds the catalogue on disk once and keeps its packages in memory for the writers. `packages`
// owns the updates and `pointers` only refers to them, in the same order, so both must live and
// change together.
struct BenchCatalogue {
    BenchCatalogue()
    {
        // A variable that is set but empty counts as unset.
        const char* dir = std::getenv("DYX_BENCH_DIR");
        // The random suffix keeps runs at the same time out of each other's folder, which matters
        // because the destructor deletes the whole folder.
        folder = (dir && *dir ? std::filesystem::path(dir) : std::filesystem::temp_directory_path())
            / ("dyx-bench-catalogue-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        path = folder / "Updates.xml";
        // The fixed seed gives the same image bytes on every run, so results of different runs are
        // taken over the same content.
        std::mt19937 rng(11);
        for (std::size_t i = 0; i < kPackages; ++i) {
            auto u = std::make_unique<CUpdate>();
            u->SetUpdateId(i);
            u->SetName("Package " + std::to_string(i));
            std::vector<std::uint8_t> image(kFirmwareBytes);
            for (auto& b : image)
                b = static_cast<std::uint8_t>(rng());
            CFirmware fw;
            fw.SetVersion(CFirmwareVersion("ZEV2180-MAC-1-2-1200-468-20060629-FINAL-A"));
            fw.SetSignature("ZEV2180-MAC-1-2-1200-0-468-20060629-FINAL-A");
            fw.SetImage(std::move(image), static_cast<std::uint32_t>(kFirmwareBytes));
            u->SetFirmware(std::move(fw));
            // The address is taken before the move; moving the unique_ptr, or growing the vector,
            // leaves the CUpdate where it is, so the pointer stays good.
            pointers.push_back(u.get());
            packages.push_back(std::move(u));
        }
        MUpdatePackages model;
        CStatus status;
        // Without the file no benchmark here has anything to measure, so the process ends at once.
        if (!lorvane::SaveUpdateCatalogue(model, pointers, path.string(), status))
            std::abort();
    }
    ~BenchCatalogue()
    {
        // The error_code overload reports failure without a filesystem exception, which would
        // otherwise end the process if it left this destructor. The removal also takes the files
        // the write benchmarks leave in the folder.
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    }
    std::filesystem::path folder;
    std::filesystem::path path;
    std::vector<std::unique_ptr<CUpdate>> packages;
    std::vector<const CUpdate*> pointers;
};

const BenchCatalogue& Catalogue()
{
    // Built on the first call and shared by all later ones. The benchmarks call this ahead of
    // their timed loop, so the cost of building stays out of the figures.
    static const BenchCatalogue catalogue;
    return catalogue;
}

// Sets the throughput from the size of Updates.xml for readers and writers alike, so their rates
// share one base: 10 iterations over a 40 MB file count as 400 MB. Called after the loop, when the
// iteration count is final.
void SetBytes(benchmark::State& state)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations())
                            * static_cast<std::int64_t>(std::filesystem::file_size(Catalogue().path)));
}

void BM_CatalogueRead(benchmark::State& state)
{
    const auto& c = Catalogue();
    for (auto _ : state) {
        CStatus status;
        lorvane::CatalogueReadResult r = lorvane::ReadUpdateCatalogue(c.path.string(), status);
        // SkipWithError marks the run as failed but does not leave the scope; the rest of this
        // iteration still runs.
        if (r.m_Result != 1 || r.m_Packages.size() != kPackages)
            state.SkipWithError("the catalogue was not read");
        benchmark::DoNotOptimize(r.m_Packages.data());
    }
    SetBytes(state);
}

void BM_CatalogueReadFloor(benchmark::State& state)
{
    const auto& c = Catalogue();
    for (auto _ : state) {
        pugi::xml_document doc;
        if (!doc.load_file(c.path.c_str(), kXmlParseOptions))
            state.SkipWithError("the catalogue was not parsed");
        std::vector<std::vector<std::uint8_t>> images;
        // pugixml returns null nodes for missing elements, so after a failed parse this loop
        // simply has no passes.
        for (pugi::xml_node p : doc.document_element().child("Packages").children("Package")) {
            const char* data = p.child("Firmware").child("Data").child_value();
            const std::string_view text(data);
            // Two digits make one byte: 2,097,152 characters give 1,048,576 bytes. An odd last
            // digit is dropped, here by the division and below by clearing the lowest bit, so 5
            // characters give 2 bytes from 4 digits.
            images.emplace_back(text.size() / 2);
            HexToBytes(text, text.size() & ~std::size_t(1), images.back());
        }
        benchmark::DoNotOptimize(images.data());
    }
    SetBytes(state);
}

void BM_CatalogueWrite(benchmark::State& state)
{
    const auto& c = Catalogue();
    const std::string target = (c.folder / "Written.xml").string();
    for (auto _ : state) {
        // A fresh model for each pass, so that no state carries over from the previous save.
        MUpdatePackages model;
        CStatus status;
        if (!lorvane::SaveUpdateCatalogue(model, c.pointers, target, status))
            state.SkipWithError("the catalogue was not written");
    }
    SetBytes(state);
}

// The same catalogue written by a bare pugixml writer: elements appended in place, the hex
// text set once, the document saved straight to its file.
void BM_CatalogueWriteFloor(benchmark::State& state)
{
    const auto& c = Catalogue();
    const std::string target = (c.folder / "Floor.xml").string();
    // Appends one element with its text; an empty value leaves the element without a text node.
    auto text = [](pugi::xml_node parent, const char* name, const std::string& value) {
        pugi::xml_node e = parent.append_child(name);
        if (!value.empty())
            e.append_child(pugi::node_pcdata).set_value(value.data(), value.size());
    };
    for (auto _ : state) {
        pugi::xml_document doc;
        // Added as a plain processing instruction, which pugixml does not count as a declaration.
        // Hence format_no_declaration at the save: without it pugixml would write its own
        // declaration as well.
        pugi::xml_node pi = doc.append_child(pugi::node_pi);
        pi.set_name("xml");
        pi.set_value("version='1.0'");
        pugi::xml_node root = doc.append_child("PackagedUpdates");
        root.append_attribute("xmlns:Dyx").set_value(kDyxNamespace);
        pugi::xml_node packages = root.append_child("Packages");
        for (const CUpdate* u : c.pointers) {
            pugi::xml_node p = packages.append_child("Package");
            text(p, "ID", std::to_string(static_cast<std::uint32_t>(u->GetUpdateId())));
            text(p, "Deprecated", "false");
            text(p, "Descriptor", u->GetName());
            const CFirmware& fw = u->GetFirmware();
            const CFirmwareVersion& v = fw.GetVersion();
            pugi::xml_node f = p.append_child("Firmware");
            text(f, "SourceFile", fw.GetSourceFile());
            pugi::xml_node version = f.append_child("Version");
            // The five numbers share one element name, so only their order tells them apart; the
            // four texts below work the same way.
            for (std::uint32_t n : {v.GetFwMajorVersion(), v.GetFwMinorVersion(), v.GetCompositeVersion(),
                                    v.GetSustainingVersion(), v.GetBuildNumber()})
                text(version, "Number", std::to_string(n));
            for (const std::string& t : {v.GetFamily(), v.GetType(), v.GetBuildDate(), v.GetReleaseType()})
                text(version, "Text", t);
            text(version, "SDRAMType", Utf8Character(v.GetSDRAMType()));
            text(f, "Size", std::to_string(fw.GetImageLength()));
            text(f, "Signature", fw.GetSignature());
            text(f, "Hash", fw.GetMd5Text());
            text(f, "Data", BytesToHex(fw.GetImage()));
        }
        if (!doc.save_file(target.c_str(), "", pugi::format_raw | pugi::format_no_declaration))
            state.SkipWithError("the document was not saved");
    }
    SetBytes(state);
}

// Only the save of an equivalent document that is already built.
void BM_CatalogueSaveOnly(benchmark::State& state)
{
    const auto& c = Catalogue();
    pugi::xml_document doc;
    doc.load_file(c.path.c_str(), kXmlParseOptions);
    const std::string target = (c.folder / "SaveOnly.xml").string();
    for (auto _ : state) {
        // The tree was built before the loop and is not changed in it, so each pass times only the
        // output, overwriting the same file.
        if (!doc.save_file(target.c_str(), "", pugi::format_raw | pugi::format_no_declaration))
            state.SkipWithError("the document was not saved");
    }
    SetBytes(state);
}

}  // namespace

BENCHMARK(BM_CatalogueRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogueReadFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogueWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogueWriteFloor)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogueSaveOnly)->Unit(benchmark::kMillisecond);
