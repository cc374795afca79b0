// The clone map of the copy protocol: a pointer-keyed CHashMap from each
// already-copied source to its copy. Records a pair, finds a copy, and takes a
// failed copy's pair out again. Not the copy operations themselves.
#pragma once
#include <new>

#include "foundation/HashMap.h"

namespace rurir {

// Records source -> copy unless the source is already there (null map:
// nothing). A map that cannot take the pair throws std::bad_alloc.
void RecordClonePair(void *pCloneMap, const void *pSource, void *pCopy);
// Removes the pair when it still names this copy.
void ForgetClonePair(void *pCloneMap, const void *pSource, void *pCopy);
// The copy recorded for the source, or null.
void *pFindClone(void *pCloneMap, const void *pSource);

}  // namespace rurir
