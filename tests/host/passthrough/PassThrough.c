/* The least an LV2 plug-in can do: copy its stereo input to its output. Hosted beside the
   compressor it shows what the host itself spends per block. */

#include <lv2/core/lv2.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

/* The host gets the descriptor from lv2_descriptor, creates an instance and stores buffer
   addresses in it through connectPort; run then works on whichever addresses were stored last. */
#define PASS_THROUGH_URI "https://quillmoor.audio/plugins/pass-through"

typedef struct
{
    const float* in[2];
    float* out[2];
} PassThrough;

static LV2_Handle
instantiate (const LV2_Descriptor* descriptor, double rate, const char* bundlePath, const LV2_Feature* const* features)
{
    (void) descriptor;
    (void) rate;
    (void) bundlePath;
    (void) features;
    /* Zeroed memory leaves the port pointers NULL, which run takes as not connected. */
    return calloc (1, sizeof (PassThrough));
}

static void connectPort (LV2_Handle instance, uint32_t port, void* data)
{
    PassThrough* self = (PassThrough*) instance;

    /* Ports 0 and 1 are inputs, 2 and 3 outputs, so port 3 sets out[1]; higher numbers are
       ignored. */
    if (port < 2)
        self->in[port] = (const float*) data;
    else if (port < 4)
        self->out[port - 2] = (float*) data;
}

static void run (LV2_Handle instance, uint32_t numSamples)
{
    PassThrough* self = (PassThrough*) instance;

    /* A channel lacking either buffer is skipped, its output untouched. In-place buffers need no
       copy, and memmove allows partial overlap. */
    for (int ch = 0; ch < 2; ++ch)
        if (self->in[ch] != NULL && self->out[ch] != NULL && self->in[ch] != self->out[ch])
            memmove (self->out[ch], self->in[ch], numSamples * sizeof (float));
}

static void cleanup (LV2_Handle instance) { free (instance); }

/* The NULL entries are activate, deactivate and extension_data. */
static const LV2_Descriptor descriptor = {PASS_THROUGH_URI, instantiate, connectPort, NULL, run, NULL, cleanup, NULL};

/* Hosts count index up from 0 until they get NULL. */
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor (uint32_t index) { return index == 0 ? &descriptor : NULL; }
