#pragma once
// libxml2 set up once for the whole process, for every reader of the engines.
namespace conferexml {

// Initialises libxml2 and replaces its external entity loader with one that
// refuses everything: no reader of ours ever loads a DTD, an external entity
// or anything from the network, a file or a pipe, whatever a document asks.
// Safe to call from any thread, any number of times.
void init_xml_library();

}  // namespace conferexml
