// A ticket face as the face service answers it, for the tests and the
// benchmark of the ticket-face control: one face row with its elements
// nested in qryElement, the fields and types of the plug-in's face data sets.
//
//   const std::string packet = TicketFacePacket(TTestFace{}, {{1, "TSLabel", "成人票", 20, 10, 150, 30}});
#pragma once

#include <string>
#include <vector>

#include "platform/db/DataPacket.h"

struct TTestFace {
  int width = 400;  // 0.01 in, the stub included
  int height = 200;
  int sub_quantity = 1;
  int sub_width = 100;
  std::string sub_at_left = "N";
  std::string print_name = "TICKET1";
  std::string back_pic;
};

struct TTestElement {
  int no;
  std::string type;
  std::string caption;
  int left, top, width, height;
  std::string extra;
  int border = 0;
  int font_height = 10;
  bool bold = false;
  // WenQuanYi's PDF text reads back with pdftotext (the Noto CJK faces do not).
  std::string font = "WenQuanYi Micro Hei";
};

inline std::string TicketFacePacket(const TTestFace& f, const std::vector<TTestElement>& elements) {
  TDataPacketBuilder eb;
  eb.AddFixedString("NODECODE", 2);
  eb.AddString("PRODUCTCODE", 8);
  eb.AddFixedString("TICKETSTYLE", 1);
  eb.AddSmallInt("ELEMENTNO");
  eb.AddString("ELEMENTTYPE", 8);
  eb.AddString("CAPTION", 255);
  eb.AddString("FONTNAME", 16);
  eb.AddSmallInt("FONTHEIGHT");
  for (const char* name : {"FONTBOLD", "FONTITALIC", "FONTUNDERLINE"}) eb.AddFixedString(name, 1);
  for (const char* name : {"BORDER", "ELM_LEFT", "ELM_TOP", "ELM_WIDTH", "ELM_HEIGHT"}) eb.AddSmallInt(name);
  eb.AddString("EXTRASTRING", 255);
  for (const TTestElement& e : elements) {
    eb.AppendRow();
    eb.SetString(0, "01");
    eb.SetString(1, "P0000001");
    eb.SetString(2, "1");
    eb.SetInteger(3, e.no);
    eb.SetString(4, e.type);
    eb.SetString(5, e.caption);
    eb.SetString(6, e.font);
    eb.SetInteger(7, e.font_height);
    eb.SetString(8, e.bold ? "Y" : "N");
    eb.SetString(9, "N");
    eb.SetString(10, "N");
    eb.SetInteger(11, e.border);
    eb.SetInteger(12, e.left);
    eb.SetInteger(13, e.top);
    eb.SetInteger(14, e.width);
    eb.SetInteger(15, e.height);
    eb.SetString(16, e.extra);
  }
  TDataPacketField nested;
  nested.Name = "qryElement";
  nested.Type = dptNestedWord;
  nested.Children = eb.Packet().Fields;

  TDataPacketBuilder fb;
  fb.AddFixedString("NODECODE", 2);
  fb.AddString("PRODUCTCODE", 8);
  fb.AddFixedString("TICKETSTYLE", 1);
  for (const char* name : {"TICKETWIDTH", "TICKETHEIGHT", "SUBQUANTITY", "SUBWIDTH"}) fb.AddSmallInt(name);
  fb.AddFixedString("SUBATLEFT", 1);
  fb.AddString("PRINTNAME", 16);
  fb.AddString("PRINTORDER", 8);
  fb.AddString("BACKPIC", 16);
  const int q = fb.AddField(nested);
  fb.AppendRow();
  fb.SetString(0, "01");
  fb.SetString(1, "P0000001");
  fb.SetString(2, "1");
  fb.SetInteger(3, f.width);
  fb.SetInteger(4, f.height);
  fb.SetInteger(5, f.sub_quantity);
  fb.SetInteger(6, f.sub_width);
  fb.SetString(7, f.sub_at_left);
  fb.SetString(8, f.print_name);
  fb.SetString(9, "1");
  fb.SetString(10, f.back_pic);
  fb.SetValue(q, TDataPacketValue::FromDetails(eb.Packet().Rows));
  return fb.Encode();
}
