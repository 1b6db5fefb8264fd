#ifndef NK_TRACK_HH
#define NK_TRACK_HH

// The host's track type.  The library only passes pointers to it and never
// looks inside, so an incomplete type is all it needs.
class NkTrack;

#endif
