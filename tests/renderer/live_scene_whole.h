// What one reading of a whole scene description says, as the choice of a
// renderer read descriptions before they were read in pieces: the reference
// that the reading in pieces is held to.
#ifndef ORV_TEST_LIVE_SCENE_WHOLE_H
#define ORV_TEST_LIVE_SCENE_WHOLE_H

#include <string>

#include "RepeatLinkFactory.h"
#include "live_xml_check.h"
#ifndef TIXML_USE_STL
#define TIXML_USE_STL  // the system's TinyXML is built with it
#endif
#include "tinyxml.h"

inline orv::LiveSceneFacts whole_reading(const char* text, const std::string& model, int depth) {
  orv::LiveSceneFacts facts;
  if (!text || !orv::live_xml_within_bounds(text)) return facts;
  TiXmlDocument doc;
  doc.Parse(text);
  if (doc.Error()) return facts;
  const TiXmlElement* root = doc.FirstChildElement();
  if (!root) return facts;
  facts.readable = true;
  if (const TiXmlElement* s = root->FirstChildElement()) {
    facts.empty = true;
    for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
      if (c->FirstChildElement()) facts.empty = false;
    }
  }
  facts.shows = !model.empty() && orv::find_model_element(root, model, depth) != nullptr;
  return facts;
}

#endif
