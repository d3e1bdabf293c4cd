// PDFs the tests hand to the application: a scan, that is pages that show only a picture and hold
// no text, made from an 8-bit grey, non-interlaced PNG whose compressed rows are carried over as
// they are (PDF reads PNG's row filters).
import fs from "node:fs";
import { fileURLToPath } from "node:url";

// The picture of a two-column table the text recognition reads ("Spoken form | Written form",
// "post grass | Postgres", ...).
export const tablePng = () => fs.readFileSync(fileURLToPath(new URL("../../fixtures/vocab_import/spoken_written_table.png", import.meta.url)));

export function scannedPdfOfPng(png, pages = 1) {
  let width = 0;
  let height = 0;
  const rows = [];
  for (let at = 8; at + 12 <= png.length;) {
    const length = png.readUInt32BE(at);
    const type = png.toString("latin1", at + 4, at + 8);
    if (type === "IHDR") {
      width = png.readUInt32BE(at + 8);
      height = png.readUInt32BE(at + 12);
    } else if (type === "IDAT") {
      rows.push(png.subarray(at + 8, at + 8 + length));
    }
    at += 12 + length;
  }
  const data = Buffer.concat(rows);
  const shownWidth = 576;
  const shownHeight = (shownWidth * height) / width;
  const content = `q ${shownWidth} 0 0 ${shownHeight} 18 ${774 - shownHeight} cm /Im1 Do Q\n`;
  const kids = Array.from({ length: pages }, (_, i) => `${5 + i} 0 R`).join(" ");
  const objects = [
    Buffer.from("<< /Type /Catalog /Pages 2 0 R >>"),
    Buffer.from(`<< /Type /Pages /Kids [${kids}] /Count ${pages} >>`),
    Buffer.concat([
      Buffer.from(`<< /Type /XObject /Subtype /Image /Width ${width} /Height ${height} /ColorSpace /DeviceGray /BitsPerComponent 8 ` +
        `/Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors 1 /BitsPerComponent 8 /Columns ${width} >> /Length ${data.length} >>\nstream\n`),
      data,
      Buffer.from("\nendstream"),
    ]),
    Buffer.from(`<< /Length ${content.length} >>\nstream\n${content}endstream`),
    ...Array.from({ length: pages }, () =>
      Buffer.from("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /XObject << /Im1 3 0 R >> >> /Contents 4 0 R >>")),
  ];
  const parts = [Buffer.from("%PDF-1.4\n")];
  let size = parts[0].length;
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(size);
    const obj = Buffer.concat([Buffer.from(`${i + 1} 0 obj\n`), body, Buffer.from("\nendobj\n")]);
    parts.push(obj);
    size += obj.length;
  });
  const xref = [`xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`, ...offsets.map((o) => `${String(o).padStart(10, "0")} 00000 n \n`),
    `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${size}\n%%EOF\n`].join("");
  parts.push(Buffer.from(xref));
  return Buffer.concat(parts);
}
