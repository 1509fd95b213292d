/*
 * Writes the built-in demonstration programme, unprocessed, to the --write-demo file. Every check
 * of the options, the output format and the sample format comes before the output is reserved. The
 * whole programme is rendered into one stereo buffer and written in a single call.
 */
#include "Commands.h"

#include "DemoProgramme.h"

namespace merrow::cli
{
int writeDemoCommand (const Options& o)
{
    // The default 10 s at 48000 Hz is 480000 samples, far under the 50 million cap.
    if (o.demoSeconds * o.rate.value_or (48000.0) > 5.0e7)
        return fail ({ kExitUsage, "the demonstration programme is held in memory: keep --demo-seconds times --rate under 50 million samples" });
    if (! o.positional.isEmpty() || o.demo || o.assist || o.assistOnly || o.plot != juce::File() || o.saveState != juce::File())
        return fail ({ kExitUsage, "--write-demo writes the programme only; use --demo to process it" });
    const auto kind = kindForPath (o.writeDemo);
    juce::String why;
    if (kind == FileKind::unknown)
        return fail ({ kExitError, "unsupported output format \"" + o.writeDemo.getFileExtension() + "\" for "
                                     + o.writeDemo.getFullPathName() + " (use .wav, .aif, .aiff or .flac)" });
    // Only a known kind gets here, so canHold is asked about a real format.
    if (! canHold (kind, o.sampleFormat, why))
        return fail ({ kExitUsage, why });
    // Reserving the target comes before rendering, so a path that cannot be written fails before
    // any work is done.
    PendingFile out;
    if (! out.reserve (o.writeDemo, why))
        return fail ({ kExitError, why });
    const double rate = o.rate.value_or (48000.0);
    auto source = makeBufferSource (makeDemoProgramme (rate, o.demoSeconds), rate);
    AudioFileWriter writer;
    juce::AudioBuffer<float> all (2, (int) source->length());
    source->read (all, 0, all.getNumSamples());
    // Any step's failure stops the chain; if it left no reason, the message names the target.
    if (! writer.open (out, kind, rate, 2, o.sampleFormat, why) || ! writer.write (all, 0, all.getNumSamples())
        || ! writer.close (why) || ! out.commit (why))
        return fail ({ kExitError, why.isNotEmpty() ? why : "can't write " + o.writeDemo.getFullPathName() });
    info ("wrote " + juce::String (o.demoSeconds, 1) + " s of the demonstration programme to " + out.target().getFullPathName());
    return 0;
}
} // namespace merrow::cli
