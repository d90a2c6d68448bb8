#pragma once
// The registration entry of the messaging library: the cryptography library's
// classes (and through it the foundation's), then every streamable class of the
// messaging layer, each unit's in its own order: the message and its holder, the
// user and friend records, the rich-text body, and the dispatch records (TAttachment,
// TDispatch, TLetter, TRequest, TDispatchIdx, TDispatchStore, TMOTD). Idempotent.
void RegisterMessagingClasses();
