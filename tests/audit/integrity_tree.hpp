#pragma once
// A small tree for the integrity findings of the audit: two intact
// documents and four that are not what was signed, each for another reason.
#include <string>

#include "audit/signed_fixtures.hpp"
#include "audit_fixtures.hpp"
#include "support/temp_tree.hpp"

namespace conferexml::audit_testing {

inline NoteFields numbered(const std::string& number) {
    NoteFields s;
    s.number = number;
    return s;
}

// The text between the first `open` and the `close` after it, replaced.
inline std::string with_element_text(std::string doc, const std::string& open,
                                     const std::string& close, const std::string& text) {
    const size_t from = doc.find(open) + open.size();
    return doc.replace(from, doc.find(close, from) - from, text);
}

// The key of the event's note: no note of the tree, so it cancels nothing.
inline std::string integrity_tree_event_key() {
    return key_of(numbered("50"));
}

// alterada.xml         note 2, its total edited after signing: digest
// certificado.xml      note 4, an X509Certificate that is no certificate:
//                      certificate (unreadable) and signature
// evento-alterado.xml  an event whose reason was edited: digest
// evento.xml           an intact event
// intacta.xml          note 1, intact
// sem-assinatura.xml   note 3 without Signature: unsigned
inline void write_integrity_tree(const testing::TempDir& dir) {
    using testing::replaced;
    using testing::write_file;
    write_file(dir / "intacta.xml", note_doc(numbered("1")));
    write_file(dir / "alterada.xml",
               replaced(note_doc(numbered("2")), "<vNF>10.00</vNF>", "<vNF>99.00</vNF>"));
    NoteFields bare = numbered("3");
    bare.signed_ = false;
    write_file(dir / "sem-assinatura.xml", note_doc(bare));
    write_file(dir / "certificado.xml",
               with_element_text(note_doc(numbered("4")), "<X509Certificate>", "</X509Certificate>",
                                 "TUlJQg=="));
    const std::string event = event_doc(integrity_tree_event_key());
    write_file(dir / "evento.xml", event);
    write_file(dir / "evento-alterado.xml",
               replaced(event, "<descEvento>Cancelamento</descEvento>",
                        "<descEvento>Cancelamento da nota</descEvento>"));
}

// The event's Id, as the findings name it.
inline std::string integrity_tree_event_id() {
    return "ID110111" + integrity_tree_event_key() + "01";
}

}  // namespace conferexml::audit_testing
