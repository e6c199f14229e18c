// TCATicketFaceShow against the real vkt-appserver on its demo data.
#include "shell/uCATicketFaceShow.h"

#include "shell/uCAServerTesting.h"

namespace {

using TicketFaceShowTest = DemoServerTest;

// The main data module's face and element data sets: the elements a nested
// detail of the current face.
TEST_F(TicketFaceShowTest, FacesLoadWithTheirElements) {
  // Owns both data sets and frees them when the test ends, so the plain new calls below need no
  // delete.
  TComponent owner;
  auto* face = new TClientDataSet(&owner);
  Persistent<TStringField>(*face, "NODECODE", 2, true)->SetRequired(true);
  Persistent<TStringField>(*face, "PRODUCTCODE", 8)->SetRequired(true);
  Persistent<TStringField>(*face, "TICKETSTYLE", 1, true)->SetRequired(true);
  // Calculated on the client, so the packet need not contain this column.
  Persistent<TStringField>(*face, "STYLENAME", 20)->SetFieldKind(fkCalculated);
  for (const char* name : {"TICKETWIDTH", "TICKETHEIGHT", "SUBQUANTITY", "SUBWIDTH"})
    Persistent<TSmallintField>(*face, name);
  Persistent<TStringField>(*face, "SUBATLEFT", 1, true);
  Persistent<TStringField>(*face, "PRINTNAME", 16);
  Persistent<TStringField>(*face, "PRINTORDER", 8);
  Persistent<TStringField>(*face, "BACKPIC", 16);
  // The pointer is kept because the element set is attached to this field below. Its name must
  // match the nested column in the packet.
  auto* qryElement = Persistent<TDataSetField>(*face, "qryElement");
  auto* element = new TClientDataSet(&owner);
  Persistent<TStringField>(*element, "NODECODE", 2, true);
  Persistent<TStringField>(*element, "PRODUCTCODE", 8);
  Persistent<TStringField>(*element, "TICKETSTYLE", 1, true);
  Persistent<TSmallintField>(*element, "ELEMENTNO");
  Persistent<TStringField>(*element, "ELEMENTTYPE", 8);
  Persistent<TStringField>(*element, "CAPTION", 255);
  Persistent<TStringField>(*element, "FONTNAME", 16);
  Persistent<TSmallintField>(*element, "FONTHEIGHT");
  for (const char* name : {"FONTBOLD", "FONTITALIC", "FONTUNDERLINE"})
    Persistent<TStringField>(*element, name, 1, true);
  for (const char* name : {"BORDER", "ELM_LEFT", "ELM_TOP", "ELM_WIDTH", "ELM_HEIGHT"})
    Persistent<TSmallintField>(*element, name);
  Persistent<TStringField>(*element, "EXTRASTRING", 255);
  // From here on the element set has no packet of its own: it shows the rows nested in the current
  // face and follows when the face cursor moves.
  element->SetDataSetField(qryElement);

  TCATicketFaceShow show;
  // Only the face set is loaded; its elements arrive inside the same packet.
  face->SetData(show.GetTicketFace(Context(), "P0000001"));
  // Besides checking that the face exists, this makes it current, so the element checks below read
  // the elements of style 1.
  ASSERT_TRUE(face->Locate("TICKETSTYLE", Variant("1")));
  EXPECT_EQ(face->FieldByName("TICKETWIDTH")->AsInteger(), 400);
  EXPECT_EQ(face->FieldByName("PRINTNAME")->AsString(), "TICKET1");
  EXPECT_EQ(element->RecordCount(), 15);
  // Column walks the nested rows and returns to the first one. The expected text is one string
  // split into two literals, with 15 types to match the count above.
  EXPECT_EQ(Column(*element, "ELEMENTTYPE"),
            "TSImage,TSLabel,TSField,TSField,TSField,TSLabel,TSField,TSField,TSBar128,TSQRCode,TSField,TSField,TSField,"
            "TSField,TSLabel");
  ASSERT_TRUE(element->Locate("ELEMENTTYPE", Variant("TSImage")));
  EXPECT_EQ(element->FieldByName("EXTRASTRING")->AsString(), "0|logo.png");

  // A performance without a face of style 1: its first face is of style 2.
  face->SetData(show.GetTicketFace(Context(), "P0000002"));
  EXPECT_FALSE(face->Locate("TICKETSTYLE", Variant("1")));
  // Sets the cursor explicitly after the failed Locate, which also brings the element set to the
  // first face's rows.
  face->First();
  EXPECT_EQ(face->FieldByName("TICKETSTYLE")->AsString(), "2");
  EXPECT_EQ(element->RecordCount(), 15);
}

}  // namespace
