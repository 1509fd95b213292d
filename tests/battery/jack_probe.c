/* A small JACK client for the third-party host test: plays a 1 kHz tone into
 * the plug-in and measures what comes back (level, peak, non-finite samples),
 * counting the server's xruns meanwhile.
 * Usage: jack_probe SECONDS   (ports: merrow_probe:tone, merrow_probe:in_1, in_2)
 * Prints one line "probe: ..." and exits 0. */
#include <jack/jack.h>

#include <math.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

/* The tone port and the counters below are shared by the process callback and main without a lock;
   main reads them only after jack_deactivate has stopped the callback. */
static jack_port_t* tone;
static jack_port_t* ins[2];
/* phase is in radians, and step is the per-sample increment that main sets from the server's rate:
   at 48000 Hz, step = 2π·1000/48000 ≈ 0.1309. */
static double phase, step;
static double sumSquares[2];
static float peak[2];
/* frames counts frames per channel, while nonFinite adds up bad samples from both inputs. */
static long nonFinite, frames;
/* Atomic because the xrun callback increments it while main later reads it. */
static atomic_long xruns;

static int process (jack_nframes_t n, void* arg)
{
    (void) arg;
    float* out = jack_port_get_buffer (tone, n);
    for (jack_nframes_t i = 0; i < n; ++i)
    {
        /* An amplitude of 0.25 puts the tone's peak at about -12 dBFS. */
        out[i] = (float) (0.25 * sin (phase));
        phase += step;
        /* Wrapping keeps phase within one turn, so sin keeps its precision over long runs. */
        if (phase > 2.0 * M_PI)
            phase -= 2.0 * M_PI;
    }
    for (int c = 0; c < 2; ++c)
    {
        const float* in = jack_port_get_buffer (ins[c], n);
        for (jack_nframes_t i = 0; i < n; ++i)
        {
            /* Skipped samples stay out of the sum and the peak, but frames still counts them in
               the RMS divisor. */
            if (! isfinite (in[i]))
            {
                ++nonFinite;
                continue;
            }
            sumSquares[c] += (double) in[i] * in[i];
            if (fabsf (in[i]) > peak[c])
                peak[c] = fabsf (in[i]);
        }
    }
    frames += n;
    return 0;
}

static int xrun (void* arg)
{
    (void) arg;
    atomic_fetch_add (&xruns, 1);
    return 0;
}

int main (int argc, char** argv)
{
    /* With no argument the probe runs 10 s; a non-numeric argument gives 0, so it measures
       nothing. */
    const int seconds = argc > 1 ? atoi (argv[1]) : 10;
    /* JackNoStartServer makes the open fail instead of spawning a server; exit code 2 marks that
       case. */
    jack_client_t* client = jack_client_open ("merrow_probe", JackNoStartServer, NULL);
    if (client == NULL)
    {
        fprintf (stderr, "probe: no JACK server\n");
        return 2;
    }
    step = 2.0 * M_PI * 1000.0 / (double) jack_get_sample_rate (client);
    tone = jack_port_register (client, "tone", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ins[0] = jack_port_register (client, "in_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ins[1] = jack_port_register (client, "in_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    jack_set_process_callback (client, process, NULL);
    jack_set_xrun_callback (client, xrun, NULL);
    if (jack_activate (client) != 0)
    {
        fprintf (stderr, "probe: cannot activate\n");
        return 2;
    }
    /* Ready file for the script, then measure. */
    printf ("probe: ready\n");
    fflush (stdout);
    sleep ((unsigned) seconds);
    jack_deactivate (client);
    /* RMS is sqrt(sum/frames): a 0.25 sine that returns unchanged reads 0.25/√2 ≈ 0.1768. */
    const double rms0 = frames > 0 ? sqrt (sumSquares[0] / (double) frames) : 0.0;
    const double rms1 = frames > 0 ? sqrt (sumSquares[1] / (double) frames) : 0.0;
    /* The script parses this single line. */
    printf ("probe: frames=%ld rms1=%.6f rms2=%.6f peak1=%.6f peak2=%.6f nonfinite=%ld xruns=%ld\n", frames, rms0, rms1,
            (double) peak[0], (double) peak[1], nonFinite, (long) atomic_load (&xruns));
    jack_client_close (client);
    return 0;
}
