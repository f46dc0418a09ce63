/* Qtractor will not start unless it can open an ALSA sequencer, and a machine without a sound
   device has none (/dev/snd/seq is missing). Preloaded into Qtractor alone, this library stands in
   for the sequencer: it opens, makes ports and queues, lists no other clients and never delivers an
   event, so Qtractor's audio side (JACK and its plug-ins) runs as on a studio machine without MIDI
   gear. Only the calls that take the sequencer handle are replaced; alsa-lib keeps the rest. */

#define _GNU_SOURCE
#include <alsa/asoundlib.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

static int handle;
static int idlePipe[2] = {-1, -1}; /* never written: Qtractor's MIDI thread polls it and waits */
static int ports;

#define UNUSED(x) (void) (x)
#define OK_1(name, T1) int name (T1 a) { UNUSED (a); return 0; }
#define OK_2(name, T1, T2) int name (T1 a, T2 b) { UNUSED (a); UNUSED (b); return 0; }
#define OK_3(name, T1, T2, T3) int name (T1 a, T2 b, T3 c) { UNUSED (a); UNUSED (b); UNUSED (c); return 0; }
#define NONE_2(name, T1, T2) int name (T1 a, T2 b) { UNUSED (a); UNUSED (b); return -ENOENT; }

int snd_seq_open (snd_seq_t** seq, const char* name, int streams, int mode)
{
    UNUSED (name); UNUSED (streams); UNUSED (mode);
    if (idlePipe[0] < 0 && pipe (idlePipe) != 0)
        return -errno;
    *seq = (snd_seq_t*) &handle;
    return 0;
}

int snd_seq_client_id (snd_seq_t* seq) { UNUSED (seq); return 128; }
int snd_seq_create_simple_port (snd_seq_t* seq, const char* name, unsigned caps, unsigned type)
{
    UNUSED (seq); UNUSED (name); UNUSED (caps); UNUSED (type);
    return ports++;
}

int snd_seq_event_input (snd_seq_t* seq, snd_seq_event_t** ev) { UNUSED (seq); *ev = NULL; return -EAGAIN; }
int snd_seq_poll_descriptors_count (snd_seq_t* seq, short events) { UNUSED (seq); UNUSED (events); return 1; }
int snd_seq_poll_descriptors (snd_seq_t* seq, struct pollfd* fds, unsigned space, short events)
{
    UNUSED (seq);
    if (space < 1)
        return 0;
    fds[0].fd = idlePipe[0];
    fds[0].events = events;
    fds[0].revents = 0;
    return 1;
}

int snd_seq_get_queue_status (snd_seq_t* seq, int q, snd_seq_queue_status_t* status)
{
    UNUSED (seq); UNUSED (q);
    memset (status, 0, snd_seq_queue_status_sizeof());
    return 0;
}

int snd_seq_get_queue_tempo (snd_seq_t* seq, int q, snd_seq_queue_tempo_t* tempo)
{
    UNUSED (seq); UNUSED (q);
    memset (tempo, 0, snd_seq_queue_tempo_sizeof());
    return 0;
}

OK_1 (snd_seq_close, snd_seq_t*)
OK_1 (snd_seq_alloc_queue, snd_seq_t*)
OK_1 (snd_seq_drain_output, snd_seq_t*)
OK_1 (snd_seq_drop_input, snd_seq_t*)
OK_1 (snd_seq_drop_output, snd_seq_t*)
OK_2 (snd_seq_set_client_name, snd_seq_t*, const char*)
OK_2 (snd_seq_delete_simple_port, snd_seq_t*, int)
OK_2 (snd_seq_free_queue, snd_seq_t*, int)
OK_2 (snd_seq_event_input_pending, snd_seq_t*, int)
OK_2 (snd_seq_event_output, snd_seq_t*, snd_seq_event_t*)
OK_2 (snd_seq_event_output_direct, snd_seq_t*, snd_seq_event_t*)
OK_2 (snd_seq_subscribe_port, snd_seq_t*, snd_seq_port_subscribe_t*)
OK_2 (snd_seq_unsubscribe_port, snd_seq_t*, snd_seq_port_subscribe_t*)
OK_2 (snd_seq_remove_events, snd_seq_t*, snd_seq_remove_events_t*)
OK_3 (snd_seq_get_port_info, snd_seq_t*, int, snd_seq_port_info_t*)
OK_3 (snd_seq_set_port_info, snd_seq_t*, int, snd_seq_port_info_t*)
OK_3 (snd_seq_set_queue_tempo, snd_seq_t*, int, snd_seq_queue_tempo_t*)
OK_3 (snd_seq_set_queue_timer, snd_seq_t*, int, snd_seq_queue_timer_t*)
NONE_2 (snd_seq_query_next_client, snd_seq_t*, snd_seq_client_info_t*)
NONE_2 (snd_seq_query_next_port, snd_seq_t*, snd_seq_port_info_t*)
NONE_2 (snd_seq_query_port_subscribers, snd_seq_t*, snd_seq_query_subscribe_t*)

int snd_seq_control_queue (snd_seq_t* seq, int q, int type, int value, snd_seq_event_t* ev)
{
    UNUSED (seq); UNUSED (q); UNUSED (type); UNUSED (value); UNUSED (ev);
    return 0;
}

int snd_seq_get_any_client_info (snd_seq_t* seq, int client, snd_seq_client_info_t* info)
{
    UNUSED (seq); UNUSED (client); UNUSED (info);
    return -ENOENT;
}

int snd_seq_get_any_port_info (snd_seq_t* seq, int client, int port, snd_seq_port_info_t* info)
{
    UNUSED (seq); UNUSED (client); UNUSED (port); UNUSED (info);
    return -ENOENT;
}
