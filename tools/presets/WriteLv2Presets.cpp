// Writes the factory presets (plugin/Presets.h) into the built LV2 bundle, run
// after the bundle's Turtle files are written:
//
//   presets.ttl   one pset:Preset per preset: its name, the value of every
//                 input control port that carries a parameter, and the
//                 preset's program number as its state (the plug-in applies
//                 the whole preset from it when a host loads the preset);
//   manifest.ttl  the framework's own preset entries replaced by entries that
//                 point to presets.ttl.
//
// The port values follow whatever dsp.ttl declares: a port whose symbol is a
// parameter identifier gets that parameter's value, in real units, or
// normalised where the port's range is 0 to 1 and the parameter's is not. A
// bundle without such ports gets presets with their state only.
//
// Usage: merrow-lv2-presets BUNDLE_DIR PLUGIN_URI

#include "plugin/Presets.h"
#include "tools/host/HostSupport.h"

#include <algorithm>
#include <iostream>
#include <optional>
#include <vector>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace
{
struct Port
{
    std::optional<double> minimum, maximum;
};

// The input control ports of dsp.ttl by symbol, with their ranges.
std::map<std::string, Port> inputControlPorts (const std::string& dsp)
{
    std::map<std::string, Port> ports;
    const std::regex symbol (R"re(lv2:symbol\s+"([^"]+)")re");
    const std::regex minimum (R"(lv2:minimum\s+([-+0-9.eE]+))");
    const std::regex maximum (R"(lv2:maximum\s+([-+0-9.eE]+))");
    // A port's description runs from its "a lv2:...Port" line to the next one.
    const std::regex start (R"(a\s+lv2:(Input|Output)Port)");
    std::vector<size_t> starts;
    for (auto it = std::sregex_iterator (dsp.begin(), dsp.end(), start); it != std::sregex_iterator(); ++it)
        starts.push_back ((size_t) it->position());
    for (size_t i = 0; i < starts.size(); ++i)
    {
        const auto end = i + 1 < starts.size() ? starts[i + 1] : dsp.size();
        const auto text = dsp.substr (starts[i], end - starts[i]);
        if (text.rfind ("a lv2:InputPort", 0) != 0 || text.find ("lv2:ControlPort") == std::string::npos)
            continue;
        std::smatch m;
        if (! std::regex_search (text, m, symbol))
            continue;
        Port port;
        std::smatch r;
        if (std::regex_search (text, r, minimum))
            port.minimum = std::stod (r[1].str());
        if (std::regex_search (text, r, maximum))
            port.maximum = std::stod (r[1].str());
        ports[m[1].str()] = port;
    }
    return ports;
}

// Numbers in Turtle: plain decimal, the same in every locale.
std::string decimal (double v)
{
    std::ostringstream s;
    s.imbue (std::locale::classic());
    s.precision (9);
    s << std::showpoint << v;
    auto text = s.str();
    if (text.find ('e') == std::string::npos)
    {
        while (text.size() > 1 && text.back() == '0' && text[text.size() - 2] != '.')
            text.pop_back();
    }
    return text;
}

std::string quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"").toStdString() + "\"";
}

// The manifest without the framework's preset entries (blocks separated by
// blank lines, each preset one block).
std::string manifestWithoutPresets (const std::string& manifest)
{
    std::string out;
    std::istringstream in (manifest);
    std::string line, block;
    auto flush = [&]
    {
        if (block.find ("a pset:Preset") == std::string::npos && ! block.empty())
            out += block + "\n";
        block.clear();
    };
    while (std::getline (in, line))
    {
        if (line.find_first_not_of (" \t\r") == std::string::npos)
            flush();
        else
            block += line + "\n";
    }
    flush();
    return out;
}

bool writeFile (const juce::File& file, const std::string& text)
{
    // A file beside it, renamed over it when complete.
    const auto temp = file.getSiblingFile ("." + file.getFileName() + ".tmp");
    if (! temp.replaceWithText (juce::String::fromUTF8 (text.data(), (int) text.size()), false, false, "\n"))
        return false;
    return temp.moveFileTo (file);
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 3)
    {
        std::cerr << "usage: merrow-lv2-presets BUNDLE_DIR PLUGIN_URI\n";
        return 2;
    }
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const std::string uri = argv[2];
    const auto manifestFile = bundle.getChildFile ("manifest.ttl");
    const auto dspFile = bundle.getChildFile ("dsp.ttl");
    if (! manifestFile.existsAsFile() || ! dspFile.existsAsFile())
    {
        std::cerr << "merrow-lv2-presets: no manifest.ttl and dsp.ttl in " << bundle.getFullPathName() << "\n";
        return 1;
    }

    const juce::ScopedJuceInitialiser_GUI juceInit;  // the parameter table is a processor
    const auto ports = inputControlPorts (dspFile.loadFileAsString().toStdString());
    merrow::host::ParameterTable table;
    const auto& presets = merrow::presets::factory();

    std::string ttl =
        "@prefix lv2:   <http://lv2plug.in/ns/lv2core#> .\n"
        "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n"
        "@prefix rdfs:  <http://www.w3.org/2000/01/rdf-schema#> .\n"
        "@prefix state: <http://lv2plug.in/ns/ext/state#> .\n"
        "@prefix xsd:   <http://www.w3.org/2001/XMLSchema#> .\n";
    std::string entries;
    for (size_t i = 0; i < presets.size(); ++i)
    {
        const auto& preset = presets[i];
        const auto presetUri = "<" + uri + ":preset" + std::to_string (i + 1) + ">";
        entries += "\n" + presetUri + "\n\ta pset:Preset ;\n\tlv2:appliesTo <" + uri + "> ;\n\trdfs:label "
                   + quoted (preset.name) + " ;\n\trdfs:seeAlso <presets.ttl> .\n";

        ttl += "\n" + presetUri + "\n\ta pset:Preset ;\n\tlv2:appliesTo <" + uri + "> ;\n\trdfs:label "
               + quoted (preset.name) + " ;\n";
        std::vector<std::string> values;
        for (int p = 0; p < table.size(); ++p)
        {
            const auto id = table.idAt (p).toStdString();
            const auto port = ports.find (id);
            if (port == ports.end())
                continue;
            auto& parameter = table.at (p);
            const double real = merrow::presets::valueFor (preset, parameter);
            const auto& range = parameter.getNormalisableRange();
            const bool portIsNormalised = port->second.minimum == 0.0 && port->second.maximum == 1.0
                                          && ! (range.start == 0.0f && range.end == 1.0f);
            double value = portIsNormalised ? (double) parameter.convertTo0to1 ((float) real) : real;
            if (port->second.minimum.has_value())
                value = std::max (value, *port->second.minimum);
            if (port->second.maximum.has_value())
                value = std::min (value, *port->second.maximum);
            values.push_back ("\t\tlv2:symbol \"" + id + "\" ;\n\t\tpset:value " + decimal (value) + " ;\n");
        }
        if (! values.empty())
        {
            ttl += "\tlv2:port [\n";
            for (size_t v = 0; v < values.size(); ++v)
                ttl += values[v] + (v + 1 < values.size() ? "\t] , [\n" : "\t] ;\n");
        }
        ttl += "\tstate:state [\n\t\t<" + uri + ":Program> \"" + std::to_string (i) + "\"^^xsd:int ;\n\t] .\n";
    }

    const auto manifest = manifestWithoutPresets (manifestFile.loadFileAsString().toStdString());
    std::string newManifest = manifest;
    if (newManifest.find ("@prefix pset:") == std::string::npos)
        newManifest = "@prefix pset:  <http://lv2plug.in/ns/ext/presets#> .\n" + newManifest;
    newManifest += entries;

    if (! writeFile (bundle.getChildFile ("presets.ttl"), ttl) || ! writeFile (manifestFile, newManifest))
    {
        std::cerr << "merrow-lv2-presets: can't write into " << bundle.getFullPathName() << "\n";
        return 1;
    }
    return 0;
}
