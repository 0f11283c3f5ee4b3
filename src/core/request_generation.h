#pragma once

// Lets the first-generation player drop the events of open requests that a newer one superseded.

namespace tarvo {

// The process-wide number of the newest request; 0 until the first, and never reset.
int CurrentRequestGeneration();
// Counts a new request and returns its number.
int NextRequestGeneration();

// The request (or the host's tag) that the calling thread serves; 0 until one is stored.
int ThreadRequestGeneration();
void SetThreadRequestGeneration(int generation);

// Whether the calling thread serves a request other than the newest.
bool IsStaleRequest();

}  // namespace tarvo
