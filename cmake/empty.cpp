// Empty: the target it belongs to only builds a precompiled header.
