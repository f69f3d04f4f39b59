// Prints how a JDK charset decodes every one- and two-byte sequence, one line per
// mapped sequence: the bytes in hex, a tab, the code point in hex. Run by
// generate-tables.py (java DumpCharset.java NAME); needs a JDK with jdk.charsets.
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.Charset;
import java.nio.charset.CharsetDecoder;
import java.nio.charset.CoderResult;
import java.nio.charset.CodingErrorAction;

public class DumpCharset {
    // The one character a sequence decodes to when the decoder takes the whole of it, else -1.
    static int decode(CharsetDecoder decoder, byte[] bytes) {
        decoder.reset();
        decoder.onMalformedInput(CodingErrorAction.REPORT);
        decoder.onUnmappableCharacter(CodingErrorAction.REPORT);
        ByteBuffer in = ByteBuffer.wrap(bytes);
        CharBuffer out = CharBuffer.allocate(8);
        CoderResult result = decoder.decode(in, out, true);
        if (result.isError() || in.hasRemaining()) return -1;
        result = decoder.flush(out);
        if (result.isError()) return -1;
        out.flip();
        if (out.remaining() == 1) return out.get(0);
        if (out.remaining() == 2 && Character.isHighSurrogate(out.get(0))) {
            return Character.toCodePoint(out.get(0), out.get(1));
        }
        return -1;
    }

    public static void main(String[] args) {
        Charset charset = Charset.forName(args[0]);
        CharsetDecoder decoder = charset.newDecoder();
        StringBuilder lines = new StringBuilder();
        for (int lead = 0; lead < 256; lead++) {
            int single = decode(decoder, new byte[] {(byte) lead});
            if (single >= 0) {
                lines.append(String.format("%02X\t%04X%n", lead, single));
                continue;
            }
            for (int trail = 0; trail < 256; trail++) {
                int pair = decode(decoder, new byte[] {(byte) lead, (byte) trail});
                if (pair >= 0) lines.append(String.format("%02X%02X\t%04X%n", lead, trail, pair));
            }
        }
        lines.append("# ").append(charset.name()).append(" java.version=")
             .append(System.getProperty("java.version")).append(System.lineSeparator());
        System.out.print(lines);
    }
}
