// The letter-to-sound rule table (309 rules). Phoneme symbols: ɪ ʊ n a i ɹ ə ɛ u l ɚ d o z s ɔ ʌ
// k ð w ɡ t e j ʃ v ŋ ɑ b m ʤ p æ f h ʧ θ ʒ.
#include "lts/lts.h"

namespace orvalo::lts {

const std::array<std::string_view, 309> LTS_RULES{
    // a (33)
    "[a] =ə", "[are] =ɑɹ", "[ar]o=əɹ", "[ar]#=ɛɹ", "^[as]#=eɪs", "[a]wa=ə", "[aw]=ɔ", " :[any]=ɛni",
    "[a]^+#=eɪ", "#:[ally]=əli", " [al]#=əl", "[again]=əɡɛn", "#:[ag]e=ɪʤ", "[a]^+:#=æ", " :[a]^+ =eɪ",
    "[a]^%=eɪ", " [arr]=əɹ", "[arr]=æɹ", " :[ar] =ɑɹ", "[ar] =ɚ", "[ar]=ɑɹ", "[air]=ɛɹ", "[ai]=eɪ",
    "[ay]=eɪ", "[au]=ɔ", "#:[al] =əl", "#:[als] =əlz", "[alk]=ɔk", "[al]^=ɔl", " :[able]=eɪbəl",
    "[able]=əbəl", "[ang]+=eɪnʤ", "[a]=æ",
    // b (6)
    " [be]^#=bɪ", "[being]=biɪŋ", " [both] =boʊθ", " [bus]#=bɪz", "[buil]=bɪl", "[b]=b",
    // c (11)
    " [ch]^=k", "^e[ch]=k", "[ch]=ʧ", " s[ci]#=saɪ", "[ci]a=ʃ", "[ci]o=ʃ", "[ci]en=ʃ", "[c]+=s", "[ck]=k",
    "[com]%=kʌm", "[c]=k",
    // d (10)
    "#:[ded] =dɪd", ".e[d] =d", "#^:e[d] =t", " [de]^#=dɪ", " [do] =du", " [does]=dʌz", " [doing]=duɪŋ",
    " [dow]=daʊ", "[du]a=ʤu", "[d]=d",
    // e (35)
    "#:[e] =", "'^:[e] =", " :[e] =i", "#[ed] =d", "#:[e]d =", "[ev]er=ɛv", "[e]^%=i", "[eri]#=iɹi",
    "[eri]=ɛɹɪ", "#:[er]#=ɚ", "[er]#=ɛɹ", "[er]=ɚ", " [even]=ivɛn", "#:[e]w=", "@[ew]=u", "[ew]=ju",
    "[e]o=i", "#:&[es] =ɪz", "#:[e]s =", "#:[ely] =li", "#:[ement]=mɛnt", "[eful]=fʊl", "[ee]=i",
    "[earn]=ɚn", " [ear]^=ɚ", "[ead]=ɛd", "#:[ea] =iə", "[ea]su=ɛ", "[ea]=i", "[eigh]=eɪ", "[ei]=i",
    " [eye]=aɪ", "[ey]=i", "[eu]=ju", "[e]=ɛ",
    // f (2)
    "[ful]=fʊl", "[f]=f",
    // g (10)
    "[giv]=ɡɪv", " [g]i^=ɡ", "[ge]t=ɡɛ", "su[gges]=ɡʤɛs", "[gg]=ɡ", " b#[g]=ɡ", "[g]+=ʤ", "[great]=ɡɹeɪt",
    "#[gh]=", "[g]=ɡ",
    // h (6)
    " [hav]=hæv", " [here]=hiɹ", " [hour]=aʊɚ", "[how]=haʊ", "[h]#=h", "[h]=",
    // i (28)
    " [in]=ɪn", " [i] =aɪ", "[in]d=aɪn", "[ier]=iɚ", "#:r[ied] =id", "[ied] =aɪd", "[ien]=iɛn", "[ie]t=aɪɛ",
    " :[i]%=aɪ", "[i]%=i", "[ie]=i", "[i]^+:#=ɪ", "[ir]#=aɪɹ", "[iz]%=aɪz", "[is]%=aɪz", "[i]d%=aɪ",
    "+^[i]^+=ɪ", "[i]t%=aɪ", "#^:[i]^+=ɪ", "[i]^+=aɪ", "[ir]=ɚ", "[igh]=aɪ", "[ild]=aɪld", "[ign] =aɪn",
    "[ign]^=aɪn", "[ign]%=aɪn", "[ique]=ik", "[i]=ɪ",
    // j (1)
    "[j]=ʤ",
    // k (2)
    " [k]n=", "[k]=k",
    // l (5)
    "[lo]c#=loʊ", "l[l]=", "#^:[l]%=əl", "[lead]=lid", "[l]=l",
    // m (2)
    "[mov]=muv", "[m]=m",
    // n (8)
    "e[ng]+=nʤ", "[ng]r=ŋɡ", "[ng]#=ŋɡ", "[ngl]%=ŋɡəl", "[ng]=ŋ", "[nk]=ŋk", " [now] =naʊ", "[n]=n",
    // o (48)
    "[of] =əv", "[orough]=ɚoʊ", "#:[or] =ɚ", "#:[ors] =ɚz", "[or]=ɔɹ", " [one]=wʌn", "[ow]=oʊ",
    " [over]=oʊvɚ", "[ov]=ʌv", "[o]^%=oʊ", "[o]^en=oʊ", "[o]^i#=oʊ", "[ol]d=oʊl", "[ought]=ɔt", "[ough]=ʌf",
    " [ou]=aʊ", "h[ou]s#=aʊ", "[ous]=əs", "[our]=ɔɹ", "[ould]=ʊd", "^[ou]^l=ʌ", "[oup]=up", "[ou]=aʊ",
    "[oy]=ɔɪ", "[oing]=oʊɪŋ", "[oi]=ɔɪ", "[oor]=ɔɹ", "[ook]=ʊk", "[ood]=ʊd", "[oo]=u", "[o]e=oʊ", "[o] =oʊ",
    "[oa]=oʊ", " [only]=oʊnli", " [once]=wʌns", "[on't]=oʊnt", "c[o]n=ɑ", "[o]ng=ɔ", " ^:[o]n=ʌ", "i[on]=ən",
    "#:[on] =ən", "#^[on]=ən", "[o]st =oʊ", "[of]^=ɔf", "[other]=ʌðɚ", "[oss] =ɔs", "#^:[om]=ʌm", "[o]=ɑ",
    // p (5)
    "[ph]=f", "[peop]=pip", "[pow]=paʊ", "[put] =pʊt", "[p]=p",
    // q (3)
    "[quar]=kwɔɹ", "[qu]=kw", "[q]=k",
    // r (2)
    " [re]^#=ɹi", "[r]=ɹ",
    // s (23)
    "[sh]=ʃ", "#[sion]=ʒən", "[some]=sʌm", "#[sur]#=ʒɚ", "[sur]#=ʃɚ", "#[su]#=ʒu", "#[ssu]#=ʃu",
    "#[sed] =zd", "#[s]#=z", "[said]=sɛd", "^[sion]=ʃən", "[s]s=", ".[s] =z", "#:.e[s] =z", "#^:##[s] =z",
    "#^:#[s] =s", "u[s] =s", " :#[s] =z", " [sch]=sk", "[s]c+=", "#[sm]=zm", "#[sn]'=zən", "[s]=s",
    // t (26)
    " [the] =ðə", "[to] =tu", "[that] =ðæt", " [this] =ðɪs", " [they]=ðeɪ", " [there]=ðɛɹ", "[ther]=ðɚ",
    "[their]=ðɛɹ", " [than] =ðæn", " [them] =ðɛm", "[these] =ðiz", " [then]=ðɛn", "[through]=θɹu",
    "[those]=ðoʊz", "[though] =ðoʊ", " [thus]=ðʌs", "[th]=θ", "#:[ted] =tɪd", "s[ti]#n=ʧ", "[ti]o=ʃ",
    "[ti]a=ʃ", "[tien]=ʃən", "[tur]#=ʧɚ", "[tu]a=ʧu", " [two]=tu", "[t]=t",
    // u (15)
    " [un]i=jun", " [un]=ʌn", " [upon]=əpɔn", "@[ur]#=ʊɹ", "[ur]#=jʊɹ", "[ur]=ɚ", "[u]^ =ʌ", "[u]^^=ʌ",
    "[uy]=aɪ", " g[u]#=", "g[u]%=", "g[u]#=w", "#n[u]=ju", "@[u]=u", "[u]=ju",
    // v (2)
    "[view]=vju", "[v]=v",
    // w (12)
    " [were]=wɚ", "[wa]s=wɑ", "[wa]t=wɑ", "[where]=wɛɹ", "[what]=wɑt", "[whol]=hoʊl", "[who]=hu", "[wh]=w",
    "[war]=wɔɹ", "[wor]^=wɚ", "[wr]=ɹ", "[w]=w",
    // x (1)
    "[x]=ks",
    // y (11)
    "[young]=jʌŋ", " [you]=ju", " [yes]=jɛs", " [y]=j", "#^:[y] =i", "#^:[y]i=i", " :[y] =aɪ", " :[y]#=aɪ",
    " :[y]^+:#=ɪ", " :[y]^#=aɪ", "[y]=ɪ",
    // z (1)
    "[z]=z",
    // ' (1)
    "[']=",
};

}  // namespace orvalo::lts
